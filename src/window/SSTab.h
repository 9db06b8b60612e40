#pragma once

// A tab control whose pages share the control's own coordinates: the tab strip takes the top
// of the control and a page's children are placed from the control's top left corner.

#include <QTabBar>
#include <QWidget>

#include <vector>

class SSTab : public QWidget {
    Q_OBJECT
  public:
    SSTab(QWidget* parent, int tabHeightTwips);

    // Adds a tab and returns its page, on which the tab's controls are placed.
    QWidget* AddTab(const QString& caption);
    int Tab() const { return bar_->currentIndex(); }
    void SetTab(int index) { bar_->setCurrentIndex(index); }
    QTabBar* Bar() const { return bar_; }
    QWidget* Page(int index) const { return pages_.at(size_t(index)); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ShowPage(int index);

    QTabBar* bar_;
    int tabHeight_;
    std::vector<QWidget*> pages_;
};
