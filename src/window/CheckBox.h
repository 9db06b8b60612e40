#pragma once

// A check box that takes a click anywhere in its box, as wide as the layout makes it, as a
// Windows check box does; Qt's own takes clicks only on its mark and caption.

#include <QCheckBox>

class CheckBox : public QCheckBox {
  public:
    using QCheckBox::QCheckBox;

  protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};
