#include "window/DesignFont.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

struct StandIn {
    const char* face;
    const char* standIn;
    double scale; // the stand-in's width for the same size, relative to the face
};

// The bitmap face of the design runs narrower than its usual stand-ins.
const StandIn kStandIns[] = {
    {"MS Sans Serif", "Liberation Sans", 0.9},
    {"Verdana", "DejaVu Sans", 1.0},
};

} // namespace

QFont DesignFont(const QString& face, double points, bool bold, bool underline) {
    double pixels = points * 96.0 / 72.0;
    QStringList families = {face};
    if (!QFontDatabase::hasFamily(face)) {
        for (const StandIn& s : kStandIns)
            if (face == QLatin1String(s.face)) {
                families = {QString::fromLatin1(s.standIn)};
                pixels *= s.scale;
            }
        families << QStringLiteral("DejaVu Sans");
    }
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(qRound(pixels));
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}
