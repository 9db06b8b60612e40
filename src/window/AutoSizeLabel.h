#pragma once

// A label sized to its text: it keeps its left and top edges and grows or shrinks with its
// caption.

#include <QLabel>
#include <QPaintEvent>

class AutoSizeLabel : public QLabel {
  public:
    AutoSizeLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

    void FitToText() { resize(sizeHint()); }

  protected:
    // Qt tells a label nothing when its text is set, but a changed text is always painted
    // before it is seen: fit the box then, and paint once it has its new size.
    void paintEvent(QPaintEvent* event) override {
        if (size() != sizeHint()) {
            FitToText();
            return;
        }
        QLabel::paintEvent(event);
    }

    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            FitToText();
    }
};
