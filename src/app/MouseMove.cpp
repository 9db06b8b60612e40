/*
 * Lets any widget report mouse movement through a callback by installing an event filter that the
 * widget owns and deletes along with itself.
 */
#include "app/MouseMove.h"

#include <QEvent>
#include <QWidget>

namespace {

class MoveFilter : public QObject {
  public:
    MoveFilter(QWidget* control, std::function<void()> handler)
        : QObject(control), handler_(std::move(handler)) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove)
            handler_();
        // Returning false lets the move still reach the control's own handling.
        return false;
    }

  private:
    std::function<void()> handler_;
};

} // namespace

void ConnectMouseMove(QWidget* control, std::function<void()> handler) {
    control->setMouseTracking(true); // moves without a button pressed, too
    control->installEventFilter(new MoveFilter(control, std::move(handler)));
}
