/*
 * Centres the main window on the primary screen until it has been placed, shows it, and brings it
 * to the front with any open modal dialog above it.
 */
#include "window/ShowForm.h"

#include "window/Form1.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

void CentreBeforeFirstShow(Form1& f) {
    // Qt::WA_Moved: the program has placed the window; the user's own moves are kept too.
    if (f.testAttribute(Qt::WA_Moved))
        return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Creating the native window gives windowHandle its frame margins, so the whole frame,
        // title bar included, is centred.
        f.winId();
        QRect frame = f.geometry().marginsAdded(f.windowHandle()->frameMargins());
        frame.moveCenter(screen->availableGeometry().center());
        f.move(frame.topLeft());
    }
}

void ShowForm(Form1& f) {
    CentreBeforeFirstShow(f);
    f.show();
}

void BringForward(Form1& f) {
    ShowForm(f);
    f.setWindowState((f.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    f.raise();
    f.activateWindow();
    if (QWidget* question = QApplication::activeModalWidget(); question && question != &f) {
        question->raise();
        question->activateWindow();
    }
}
