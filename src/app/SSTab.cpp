/*
 * A tab control whose pages each cover the whole widget; the tab bar sits on top of them, and
 * choosing a tab shows its page and hides the others.
 */
#include "app/SSTab.h"

#include "app/twips.h"

SSTab::SSTab(QWidget* parent, int tabHeightTwips)
    : QWidget(parent), bar_(new QTabBar(this)), tabHeight_(Pixels(tabHeightTwips)) {
    bar_->setExpanding(true);
    bar_->setDrawBase(false);
    connect(bar_, &QTabBar::currentChanged, this, &SSTab::ShowPage);
}

QWidget* SSTab::AddTab(const QString& caption) {
    auto* page = new QWidget(this);
    page->setGeometry(rect());
    pages_.push_back(page);
    bar_->addTab(caption);
    // Each new page is created above the bar, so the bar is raised again to stay visible.
    bar_->raise();
    ShowPage(bar_->currentIndex());
    return page;
}

void SSTab::resizeEvent(QResizeEvent*) {
    bar_->setGeometry(0, 0, width(), tabHeight_);
    for (QWidget* page : pages_)
        page->setGeometry(rect());
}

void SSTab::ShowPage(int index) {
    for (size_t i = 0; i < pages_.size(); ++i)
        pages_[i]->setVisible(int(i) == index);
    bar_->raise();
}
