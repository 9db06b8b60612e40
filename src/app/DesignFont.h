#pragma once

// The fonts of the window's design. Sizes are points at 96 dpi, like the twips of the layout,
// so text keeps its place in the boxes on any screen; where a face is missing, a close
// sans-serif face stands in.

#include <QFont>
#include <QString>

inline QFont DesignFont(const QString& face, double points, bool bold = false,
                        bool underline = false) {
    QFont font;
    if (face == QLatin1String("Verdana"))
        font.setFamilies({face, QStringLiteral("DejaVu Sans")});
    else
        font.setFamilies({face, QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(qRound(points * 96.0 / 72.0));
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}
