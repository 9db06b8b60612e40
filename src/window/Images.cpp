#include "window/Images.h"

// The pictures live in a static library, whose resource registration the linker would drop
// unless something calls it.
static void LoadResources() {
    static const bool loaded = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)loaded;
}

QIcon ProgramIcon() {
    LoadResources();
    return QIcon(QStringLiteral(":/icon.png"));
}

QPixmap Logo() {
    LoadResources();
    return QPixmap(QStringLiteral(":/logo.png"));
}

QPixmap SplashPicture() {
    LoadResources();
    return QPixmap(QStringLiteral(":/splash.jpg"));
}

QCursor HandCursor() {
    LoadResources();
    return QCursor(QPixmap(QStringLiteral(":/hand.png")), 9, 5);
}
