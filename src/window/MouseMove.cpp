/*
 * Reports a window's mouse moves to a handler as button and modifier masks and twips coordinates.
 * The filter, owned by the window, sees only that window's own events, and mouse tracking makes
 * moves arrive with no button held.
 */
#include "window/MouseMove.h"

#include "window/twips.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace {

class MoveFilter : public QObject {
  public:
    MoveFilter(QWidget* window, std::function<void(short, short, float, float)> handler)
        : QObject(window), handler_(std::move(handler)) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseMove)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::MouseButtons held = mouse->buttons();
        // Left and right held together give 3; no button gives 0.
        const short button =
            short((held & Qt::LeftButton ? 1 : 0) | (held & Qt::RightButton ? 2 : 0) |
                  (held & Qt::MiddleButton ? 4 : 0));
        const Qt::KeyboardModifiers keys = mouse->modifiers();
        const short shift =
            short((keys & Qt::ShiftModifier ? 1 : 0) | (keys & Qt::ControlModifier ? 2 : 0) |
                  (keys & Qt::AltModifier ? 4 : 0));
        // The position is relative to the window, in pixels times TwipsPerPixel.
        handler_(button, shift, float(mouse->position().x()) * TwipsPerPixel,
                 float(mouse->position().y()) * TwipsPerPixel);
        return false;
    }

  private:
    std::function<void(short, short, float, float)> handler_;
};

} // namespace

void ConnectMouseMove(QWidget* window,
                      std::function<void(short Button, short Shift, float X, float Y)> handler) {
    // Without tracking, Qt sends moves only while a button is held.
    window->setMouseTracking(true);
    window->installEventFilter(new MoveFilter(window, std::move(handler)));
}
