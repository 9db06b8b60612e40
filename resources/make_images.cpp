// Draws the program's pictures: the icon (also at the icon theme's sizes, for the desktop), the
// logo, the splash picture and the hand cursor.
// Run by hand after a change, and commit what it writes:
//   build/tools/tzo-make-images resources

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Brand colours shared by every picture: the two blues give the vertical gradients of the emblem
// and the splash, and gold colours the star and the splash's second text line.
const QColor Navy(0x1f, 0x3a, 0x68);
const QColor Sky(0x4f, 0x86, 0xc6);
const QColor Gold(0xf2, 0xb7, 0x05);

// A sans-serif font sized in pixels, not points, so text in the images keeps the same size
// whatever the screen resolution; the second family is used where the first is missing.
QFont Face(int pixels, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Builds a five-pointed star from ten corners that alternate between the outer and inner radius,
// 36 degrees apart, starting straight above the centre at -90 degrees; corner 1 lies at -54
// degrees on the inner radius.
QPainterPath Star(QPointF centre, double outer, double inner) {
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p = centre + QPointF(r * std::cos(angle), r * std::sin(angle));
        // The first corner starts the subpath and every later one extends it; closeSubpath then
        // joins the tenth corner back to the first.
        i ? star.lineTo(p) : star.moveTo(p);
    }
    star.closeSubpath();
    return star;
}

// The emblem: a safe's door in blue with a white "T" and a gold star, in a square of `size`.
void DrawEmblem(QPainter& p, QRectF box) {
    // Every measure is a fraction of the width, so the box is taken as square; at 32 pixels the
    // corner radius is about 5.8.
    const double s = box.width();
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, Sky);
    fill.setColorAt(1, Navy);
    // The border is s/32 wide but never under 1 pixel: 1 at 32, 8 at 256.
    p.setPen(QPen(Navy.darker(130), std::max(1.0, s / 32)));
    p.setBrush(fill);
    // Inset by half a pixel so a 1-pixel border falls on whole pixel rows and columns instead of
    // blurring across two.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), s * 0.18, s * 0.18);

    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The T: a crossbar over the middle 60 percent of the width at 22 percent from the top, and a
    // stem of the same thickness centred under it, reaching down to 80 percent of the height.
    const double bar = s * 0.16;
    p.drawRect(QRectF(box.left() + s * 0.2, box.top() + s * 0.22, s * 0.6, bar));
    p.drawRect(QRectF(box.center().x() - bar / 2, box.top() + s * 0.22, bar, s * 0.58));

    p.setBrush(Gold);
    p.setPen(QPen(Navy.darker(150), std::max(0.5, s / 64)));
    // Star centred at 76 and 72 percent of the box; at 32 pixels that is about 24.3, 23.0, with
    // radii 6.4 and 2.7.
    p.drawPath(Star(QPointF(box.left() + s * 0.76, box.top() + s * 0.72), s * 0.2, s * 0.085));
}

// The program's icon, 32 pixels for the window; the desktop's icon theme takes every size.
QImage Icon(int size = 32) {
    // A transparent start keeps the corners outside the rounded door see-through.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawEmblem(p, QRectF(0, 0, size, size));
    return image;
}

QImage Logo() {
    // The logo is opaque white; the 32-pixel emblem at 4, 4 leaves a 4-pixel margin in the
    // 40-pixel height, and the text starts just right of it at x 40.
    QImage image(120, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawEmblem(p, QRectF(4, 4, 32, 32));
    p.setPen(Navy);
    p.setFont(Face(17, true));
    p.drawText(QRectF(40, 3, 80, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tresolino"));
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.setFont(Face(10, false));
    p.drawText(QRectF(41, 24, 79, 13), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("kelvarinth"));
    return image;
}

QImage Splash() {
    // No alpha channel, because the splash is written as JPEG; the image starts uninitialised, so
    // the full-size gradient fill below must come first.
    QImage image(400, 200, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient sky(0, 0, 0, 200);
    sky.setColorAt(0, Sky);
    sky.setColorAt(1, Navy);
    p.fillRect(image.rect(), sky);

    DrawEmblem(p, QRectF(28, 44, 96, 96));

    p.setPen(Qt::white);
    p.setFont(Face(40, true));
    p.drawText(QRectF(140, 40, 250, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tresolino"));
    p.setPen(Gold);
    p.setFont(Face(22, true));
    p.drawText(QRectF(142, 88, 250, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("2002"));
    p.setPen(QColor(0xdd, 0xe6, 0xf2));
    p.setFont(Face(13, false));
    p.drawText(QRectF(142, 118, 250, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Favoriten, Cache und Cookies sichern"));

    // A translucent white rule at y 164.5, so the 1-pixel line covers exactly one pixel row.
    p.setPen(QColor(255, 255, 255, 90));
    p.drawLine(QPointF(20, 164.5), QPointF(380, 164.5));
    p.setPen(QColor(0xdd, 0xe6, 0xf2));
    p.setFont(Face(11, false));
    // Both texts share one rectangle, one aligned left and one right, so they sit on the same line
    // at opposite ends.
    p.drawText(QRectF(20, 170, 360, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("kelvarinth"));
    p.drawText(QRectF(20, 170, 360, 20), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("wird gestartet ..."));
    return image;
}

// A pointing hand whose fingertip is the hot spot at 9, 5.
QImage HandCursor() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath hand;
    // Winding fill makes the overlapping fingers and palm fill as one shape; simplified merges
    // them into a single outline before the thumb is added, so the stroke below draws no seams
    // inside the hand.
    hand.setFillRule(Qt::WindingFill);
    hand.addRoundedRect(QRectF(6.5, 4.5, 5, 14), 2.5, 2.5);    // index finger
    hand.addRoundedRect(QRectF(11.5, 10.5, 4.5, 9), 2.2, 2.2); // middle finger
    hand.addRoundedRect(QRectF(16, 11.5, 4.5, 8), 2.2, 2.2);   // ring finger
    hand.addRoundedRect(QRectF(20.5, 13, 4, 7), 2, 2);         // little finger
    hand.addRoundedRect(QRectF(6.5, 15, 18, 12.5), 4, 4);      // palm
    QPainterPath thumb;
    thumb.moveTo(7, 20);
    thumb.lineTo(3.5, 16.5);
    thumb.quadTo(1.5, 15, 2.5, 18.5);
    thumb.lineTo(7, 25.5);
    thumb.closeSubpath();
    hand = hand.simplified().united(thumb);

    // A clean contour: the outline stroked first, the inside filled over its inner half.
    p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(hand);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(hand);
    // The gaps between the bent fingers.
    p.setPen(QPen(Qt::black, 1));
    // Each x is the left edge of the middle, ring and little finger; the lines run from above the
    // palm's top at 15 to a little inside it.
    for (double x : {11.5, 16.0, 20.5})
        p.drawLine(QPointF(x, 12.5), QPointF(x, 17));
    return image;
}

bool Save(const QImage& image, const QDir& dir, const char* name, const char* format,
          int quality = -1) {
    // Joins the name to the folder; on failure it prints the full path and returns false. A
    // quality of -1 leaves the format's default.
    const QString file = dir.filePath(QString::fromLatin1(name));
    if (image.save(file, format, quality))
        return true;
    std::fprintf(stderr, "tzo-make-images: cannot write %s\n", qPrintable(file));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Set before the application object exists, so drawing needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application has removed its own options from argc, so only the folder
    // argument is counted.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tzo-make-images FOLDER\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // The && chain stops at the first file that cannot be written, and the pictures after it are
    // then not drawn.
    const bool ok = Save(Icon(), dir, "icon.png", "PNG") && Save(Logo(), dir, "logo.png", "PNG") &&
                    Save(Splash(), dir, "splash.jpg", "JPEG", 92) &&
                    Save(HandCursor(), dir, "hand.png", "PNG");
    // The size folder is made only when the four main files were written; once sized is false, the
    // loop still runs but skips every later Save.
    bool sized = ok && dir.mkpath(QStringLiteral("icons"));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        sized = sized &&
                Save(Icon(size), dir, qPrintable(QStringLiteral("icons/%1.png").arg(size)), "PNG");
    // Exit code 0 when every file was written, 1 on any failure, and 2 for a wrong argument count.
    return sized ? 0 : 1;
}
