#include "window/SSTab.h"

#include "window/twips.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>

#include <algorithm>

namespace {

// Tabs of the control's tab height, each as wide as its caption needs, in one row.
class TabStrip : public QTabBar {
  public:
    TabStrip(QWidget* parent, int height) : QTabBar(parent), height_(height) {
        setExpanding(true);
        setDrawBase(false);
        setUsesScrollButtons(false);
        setElideMode(Qt::ElideNone);
    }

  protected:
    // The strip's width shared out among the tabs: each gets its caption's room and an even
    // part of what is left, so all tabs stand in one row.
    QSize tabSizeHint(int index) const override {
        int captions = 0;
        for (int i = 0; i < count(); ++i)
            captions += fontMetrics().horizontalAdvance(tabText(i));
        const int spare = std::max(0, width() - captions) / std::max(1, count());
        return {fontMetrics().horizontalAdvance(tabText(index)) + spare, height_};
    }
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

  private:
    int height_;
};

} // namespace

SSTab::SSTab(QWidget* parent, int tabHeightTwips)
    : QWidget(parent), bar_(new TabStrip(this, Pixels(tabHeightTwips))),
      tabHeight_(Pixels(tabHeightTwips)) {
    connect(bar_, &QTabBar::currentChanged, this, &SSTab::ShowPage);
}

QWidget* SSTab::AddTab(const QString& caption) {
    auto* page = new QWidget(this);
    page->setGeometry(rect());
    pages_.push_back(page);
    bar_->addTab(caption);
    bar_->raise();
    ShowPage(bar_->currentIndex());
    return page;
}

void SSTab::paintEvent(QPaintEvent*) {
    // The pages are transparent: the control draws their button-face ground and frame.
    QPainter painter(this);
    painter.fillRect(rect().adjusted(0, tabHeight_, 0, 0), palette().button());
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = rect().adjusted(0, tabHeight_ - 1, 0, 0);
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarSize = QSize(width(), tabHeight_);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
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
