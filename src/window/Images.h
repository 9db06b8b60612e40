#pragma once

// The program's pictures, built into the program: icon, logo, splash picture and hand cursor.

#include <QCursor>
#include <QIcon>
#include <QPixmap>

// The program's icon, 32 x 32: the window's icon and the notification-area icon.
QIcon ProgramIcon();
// The logo, 120 x 40.
QPixmap Logo();
// The splash picture, 400 x 200.
QPixmap SplashPicture();
// A pointing hand whose fingertip, at 9, 5, is the hot spot.
QCursor HandCursor();
