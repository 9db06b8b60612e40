/*
 * Passes each native Windows message addressed to one widget's window to a handler, through an
 * application-wide native event filter whose QObject part the widget owns.
 */
#include "window/WindowMessages.h"

#include "platform/user32.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWidget>

namespace {

// Qt hands the platform's messages to the application's filters; this one passes on those
// addressed to its window. It goes with the window.
class MessageFilter : public QObject, public QAbstractNativeEventFilter {
  public:
    MessageFilter(QWidget* window, std::function<void(UINT, WPARAM, LPARAM)> handler)
        : QObject(window), window_(window), handler_(std::move(handler)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // A widget with no native window yet gets no messages; event types of other platforms are
        // skipped too.
        if (eventType != "windows_generic_MSG" || !window_->internalWinId())
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        // Handles are compared by the 32 bits HandleToULong keeps.
        if (HandleToULong(msg->hwnd) !=
            HandleToULong(reinterpret_cast<void*>(window_->internalWinId())))
            return false;
        handler_(msg->message, msg->wParam, msg->lParam);
        // Returning false leaves every message for Qt to handle as usual.
        return false;
    }

  private:
    QWidget* window_;
    std::function<void(UINT, WPARAM, LPARAM)> handler_;
};

} // namespace

void ConnectWindowMessages(QWidget* window,
                           std::function<void(UINT Msg, WPARAM wParam, LPARAM lParam)> handler) {
    new MessageFilter(window, std::move(handler));
}
