/*
 * Builds a frameless splash window that shows one picture sized in twips, and shows it centred on
 * the primary screen. Show runs Form_Load first, so the centring uses the final size.
 */
#include "window/pop.h"

#include "window/Images.h"
#include "window/twips.h"

#include <QGuiApplication>
#include <QScreen>

pop::pop() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Form2"));
    resize(Pixels(6000), Pixels(2985));

    // The picture unscaled from the top left; its lowest 20 twips lie below the window.
    Picture1 = new QLabel(this);
    Place(Picture1, 0, 0, 6000, 3000);
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Picture1->setBackgroundRole(QPalette::Base);
    Picture1->setAutoFillBackground(true);
    Picture1->setPixmap(SplashPicture());
}

void pop::Form_Load() {
    // 2980 twips give (2980 + 7) / 15 = 199 pixels of height; the width is then set on its own,
    // keeping that height.
    resize(width(), Pixels(2980));
    resize(Pixels(6000), height());
}

void pop::Show() {
    Form_Load();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect place = rect();
        place.moveCenter(screen->availableGeometry().center());
        move(place.topLeft());
    }
    show();
}
