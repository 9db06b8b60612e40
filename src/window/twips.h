#pragma once

// Places and sizes of the window's controls are written in twips, as the layout tables give
// them; 15 twips are one pixel at 96 dpi.

#include <QWidget>

inline constexpr int TwipsPerPixel = 15;

inline int Pixels(int twips) {
    return (twips + TwipsPerPixel / 2) / TwipsPerPixel;
}

inline void Place(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}
