/*
 * Gives a label a click handler through an event filter that the label owns, so the filter and
 * handler go when the label goes.
 */
#include "window/LabelClick.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace {

class ClickFilter : public QObject {
  public:
    ClickFilter(QLabel* label, std::function<void()> handler)
        : QObject(label), handler_(std::move(handler)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* label = static_cast<QLabel*>(watched);
            // Only a left-button release inside the label's rectangle calls the handler, so a
            // release dragged off the label does nothing.
            if (mouse->button() == Qt::LeftButton &&
                label->rect().contains(mouse->position().toPoint()))
                handler_();
        }
        // False lets the label still get the event.
        return false;
    }

  private:
    std::function<void()> handler_;
};

} // namespace

void ConnectLabelClick(QLabel* label, std::function<void()> handler) {
    label->installEventFilter(new ClickFilter(label, std::move(handler)));
}
