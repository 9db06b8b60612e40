#pragma once

// The fonts of the window's design. Sizes are points at 96 dpi, like the twips of the layout,
// so text keeps its place in the boxes on any screen.

#include <QFont>
#include <QString>

// Where the designed face is missing, a close sans-serif face stands in, sized so that its
// text takes about the room of the designed face.
QFont DesignFont(const QString& face, double points, bool bold = false, bool underline = false);
