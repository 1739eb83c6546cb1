// Draws the program's pictures: the page banners, the button pictures, the
// list header's check-box strip and the small file icons. Run by hand after a
// change, with the output folder as argument (resources/pictures), and commit
// the PNGs:
//   cmake --build build --target halvern_generate_pictures
//   QT_QPA_PLATFORM=offscreen build/platform/qt/halvern_generate_pictures resources/pictures
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Must be set before the first picture is drawn, because save() puts it in front of each name.
// Names may contain a subfolder, as the icons do.
QString g_out;

const QColor kInk(0x1f, 0x3a, 0x5f);
const QColor kAccent(0x2e, 0x86, 0xc1);
const QColor kPaper(0xfa, 0xfb, 0xfd);

// The format is given explicitly, so it does not depend on the ending of the name. The folder must
// already exist, as QImage does not create it.
bool save(const QImage& image, const QString& name) {
    const QString path = g_out + "/" + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A new QImage has undefined pixels, so the fill is needed: whatever the symbol leaves uncovered,
// such as the corners outside a rounded tile, must come out transparent.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// A banner: a blue gradient with a row of stylised disk platters on the right.
void banner(const QString& name, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(0x12, 0x2b, 0x4a));
    g.setColorAt(0.6, QColor(0x1f, 0x5f, 0x9a));
    g.setColorAt(1, QColor(0x3a, 0x9a, 0xd9));
    // The gradient is opaque and covers the whole image, which is why the banner needs no fill
    // beforehand.
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        // For h = 85 the radii shrink from 76.5 to 35.7 while the alpha rises from 18 to 50. The
        // discs overlap, so the middle grows brighter. The centre lies 0.9 h from the right edge,
        // so the largest disc just touches that edge and is cut off above and below.
        const double r = h * (0.9 - i * 0.12);
        p.setBrush(QColor(255, 255, 255, 18 + i * 8));
        p.drawEllipse(QPointF(w - h * 0.9, h * 0.5), r, r);
    }
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawEllipse(QPointF(w - h * 0.9, h * 0.5), h * 0.09, h * 0.09);
    // A thin rule along the bottom edge.
    p.fillRect(QRect(0, h - 3, w, 3), QColor(0xf0, 0xa2, 0x02));
    save(image, name);
}

using Draw = std::function<void(QPainter&, double)>;

// A button picture of side `s`: a rounded tile with a symbol.
void buttonPicture(const QString& name, int s, const QColor& tile, const Draw& symbol) {
    // Draws the tile first and then hands the painter to the symbol, with no pen and a white brush
    // set. Symbols made of filled shapes rely on that state; one that needs lines sets its own
    // pen.
    QImage image = canvas(s, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(tile.darker(130), 1));
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, tile.lighter(125));
    g.setColorAt(1, tile);
    p.setBrush(g);
    // The half-pixel inset puts the one-pixel outline on pixel centres: at side 24 the rectangle
    // runs from 0.5 to 23.5 and the pen covers 0 to 24, so no edge is clipped or blurred.
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.2, s * 0.2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    symbol(p, s);
    save(image, name);
}

// Takes points as fractions of the tile side, so one shape fits any size: 0.5 becomes 12 on a
// 24-pixel tile.
QPolygonF scaled(std::initializer_list<QPointF> points, double s) {
    QPolygonF poly;
    for (const QPointF& pt : points) poly << QPointF(pt.x() * s, pt.y() * s);
    return poly;
}

// Only the right-pointing shape is stored. The left one mirrors the scaled points about the
// middle, so on a 24-pixel tile the tip at 0.80 * 24 = 19.2 moves to 4.8.
void arrow(QPainter& p, double s, bool right) {
    QPolygonF poly = scaled({{0.22, 0.42}, {0.52, 0.42}, {0.52, 0.24}, {0.80, 0.50},
                             {0.52, 0.76}, {0.52, 0.58}, {0.22, 0.58}},
                            s);
    if (!right) {
        for (QPointF& pt : poly) pt.setX(s - pt.x());
    }
    p.drawPolygon(poly);
}

// The file names are picture numbers: the signature editor's template asks for 171 on its Save
// button and 165 on its help buttons. Renumbering one side means changing the other.
void buttons() {
    const QColor blue(0x2e, 0x86, 0xc1), green(0x28, 0xa7, 0x45), red(0xc0, 0x39, 0x2b),
        amber(0xe6, 0x9b, 0x00), grey(0x5d, 0x6d, 0x7e);
    buttonPicture("166.png", 24, blue, [](QPainter& p, double s) { arrow(p, s, true); });
    buttonPicture("160.png", 24, blue, [](QPainter& p, double s) { arrow(p, s, false); });
    buttonPicture("175.png", 24, red, [](QPainter& p, double s) {
        p.drawRect(QRectF(s * 0.3, s * 0.3, s * 0.4, s * 0.4));
    });
    buttonPicture("169.png", 24, amber, [](QPainter& p, double s) {
        // The two bars span 0.30 to 0.44 and 0.56 to 0.70, which keeps them symmetrical about the
        // middle of the tile.
        p.drawRect(QRectF(s * 0.3, s * 0.26, s * 0.14, s * 0.48));
        p.drawRect(QRectF(s * 0.56, s * 0.26, s * 0.14, s * 0.48));
    });
    buttonPicture("170.png", 24, green, [](QPainter& p, double s) {
        p.drawPolygon(scaled({{0.34, 0.24}, {0.76, 0.5}, {0.34, 0.76}}, s));
    });
    buttonPicture("171.png", 24, green, [](QPainter& p, double s) {
        // A tray with a downward arrow.
        p.drawPolygon(scaled({{0.42, 0.18}, {0.58, 0.18}, {0.58, 0.44}, {0.72, 0.44},
                              {0.5, 0.66}, {0.28, 0.44}, {0.42, 0.44}},
                             s));
        p.drawRect(QRectF(s * 0.2, s * 0.72, s * 0.6, s * 0.1));
    });
    buttonPicture("172.png", 24, blue, [](QPainter& p, double s) {
        // The lens is an outline, so the white fill set by buttonPicture is turned off first;
        // otherwise it would come out as a solid disc.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, s * 0.1));
        p.drawEllipse(QPointF(s * 0.44, s * 0.44), s * 0.18, s * 0.18);
        p.setPen(QPen(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap));
        // The lens meets the diagonal at about 0.44 + 0.18 * 0.707 = 0.567, so a handle starting
        // at 0.58 joins its stroke without showing inside the lens.
        p.drawLine(QPointF(s * 0.58, s * 0.58), QPointF(s * 0.76, s * 0.76));
    });
    buttonPicture("164.png", 24, grey, [](QPainter& p, double s) {
        p.drawPolygon(scaled({{0.2, 0.24}, {0.8, 0.24}, {0.57, 0.5}, {0.57, 0.78},
                              {0.43, 0.7}, {0.43, 0.5}},
                             s));
    });
    buttonPicture("159.png", 24, green, [](QPainter& p, double s) {
        p.drawRect(QRectF(s * 0.42, s * 0.2, s * 0.16, s * 0.6));
        p.drawRect(QRectF(s * 0.2, s * 0.42, s * 0.6, s * 0.16));
    });
    buttonPicture("165.png", 20, blue, [](QPainter& p, double s) {
        QFont f("DejaVu Sans");
        // Sized in pixels, not points, so the result does not depend on the screen resolution: 20
        // * 0.75 gives 15 pixels.
        f.setPixelSize(int(s * 0.75));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, "?");
    });
}

// The list header's strip: 3 cells of 16 x 16 on magenta: empty, unchecked,
// checked.
void headerStrip() {
    QImage image(48, 16, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 255));
    QPainter p(&image);
    // Starts at 1 because cell 0 stays plain magenta. The box of cell 1 covers x = 18 to 29, which
    // leaves a margin of two pixels on each side.
    for (int cell = 1; cell <= 2; ++cell) {
        const QRect box(cell * 16 + 2, 2, 12, 12);
        p.fillRect(box, Qt::white);
        p.setPen(QColor(0x33, 0x33, 0x33));
        // With a one-pixel pen drawRect covers one pixel more than the given width and height, so
        // the rectangle is reduced by one to keep the outline on the white box.
        p.drawRect(box.adjusted(0, 0, -1, -1));
        if (cell == 2) {
            // Smoothing is on for the tick alone. The tick lies wholly inside the white box, so
            // its soft edges blend with white and the magenta around the box keeps its exact
            // value.
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(kInk, 2));
            p.drawPolyline(QPolygonF({QPointF(cell * 16 + 4.5, 8), QPointF(cell * 16 + 7, 11),
                                      QPointF(cell * 16 + 11.5, 4.5)}));
            p.setRenderHint(QPainter::Antialiasing, false);
        }
    }
    save(image, "163.png");
}

// Small icons, 16 x 16: a folded page with a coloured band and a letter, or
// a folder.
void page(const QString& name, const QColor& band, const QString& letter) {
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath sheet;
    sheet.moveTo(3, 1.5);
    sheet.lineTo(10, 1.5);
    sheet.lineTo(13.5, 5);
    sheet.lineTo(13.5, 14.5);
    sheet.lineTo(3, 14.5);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(0x70, 0x7b, 0x88), 1));
    p.setBrush(kPaper);
    p.drawPath(sheet);
    p.setBrush(QColor(0xd5, 0xdb, 0xe3));
    p.drawPolygon(QPolygonF({QPointF(10, 1.5), QPointF(10, 5), QPointF(13.5, 5)}));
    // An invalid colour, as made by QColor(), selects the plain page with ruled lines, and the
    // letter is then ignored. With a valid colour the band is drawn, and an empty letter leaves it
    // blank.
    if (band.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(band);
        // The band stops half a unit short of the sheet's outline on the left, right and bottom,
        // so the grey border stays visible around it.
        p.drawRect(QRectF(3.5, 8, 9.5, 6));
        if (!letter.isEmpty()) {
            QFont f("DejaVu Sans");
            f.setPixelSize(6);
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRectF(3.5, 8, 9.5, 6), Qt::AlignCenter, letter);
        }
    } else {
        p.setPen(QPen(QColor(0xa0, 0xa8, 0xb3), 1));
        // Gives three lines, at y = 7.5, 9.5 and 11.5; the half offset centres each one on a pixel
        // row so that it stays sharp.
        for (int y = 7; y <= 12; y += 2) p.drawLine(QPointF(5, y + 0.5), QPointF(11.5, y + 0.5));
    }
    save(image, "icons/" + name);
}

// The darker back with its tab is the same in both states; only the front differs. Open, it is a
// slanted flap whose upper edge is shifted two units to the right of its lower edge; closed, it is
// an upright rectangle ending at the back's lower right corner.
void folder(const QString& name, bool open) {
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body(0xf2, 0xc1, 0x4e), edge(0xb8, 0x86, 0x0b);
    p.setPen(QPen(edge, 1));
    p.setBrush(body.darker(110));
    p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6, 3.5), QPointF(7.5, 5), QPointF(14.5, 5),
                             QPointF(14.5, 13.5), QPointF(1.5, 13.5)}));
    p.setBrush(body);
    if (open)
        p.drawPolygon(QPolygonF({QPointF(3.5, 7), QPointF(15.5, 7), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
    else
        p.drawRect(QRectF(1.5, 6.5, 13, 7));
    save(image, "icons/" + name);
}

void icons() {
    // Indices as in common/icon_index.h.
    page("0.png", QColor(), "");
    // Pages 0 and 1 are drawn alike but are both written, so each index has a file of its own.
    page("1.png", QColor(), "");
    folder("2.png", false);
    folder("3.png", true);
    page("4.png", QColor(0x7f, 0x8c, 0x8d), "T");
    // Some letters occur twice, so the band colour tells those icons apart: P is green for 5 and
    // red for 11, S is grey for 10 and orange for 14.
    page("5.png", QColor(0x27, 0xae, 0x60), "P");
    page("6.png", QColor(0x8e, 0x44, 0xad), "A");
    page("7.png", QColor(0xc0, 0x39, 0x2b), "V");
    page("8.png", QColor(0xd3, 0x54, 0x00), "Z");
    page("9.png", QColor(0x2c, 0x3e, 0x50), "X");
    page("10.png", QColor(0x5d, 0x6d, 0x7e), "S");
    page("11.png", QColor(0xe7, 0x4c, 0x3c), "P");
    page("12.png", QColor(0x29, 0x80, 0xb9), "W");
    page("13.png", QColor(0x1e, 0x84, 0x49), "C");
    page("14.png", QColor(0xe6, 0x7e, 0x22), "S");
    page("15.png", QColor(0x16, 0xa0, 0x85), "H");
    page("16.png", QColor(0x34, 0x49, 0x5e), "{}");
    page("17.png", QColor(0x1f, 0x3a, 0x5f), "D");
    page("18.png", QColor(0x9b, 0x59, 0xb6), "B");
    page("19.png", QColor(0xf1, 0xc4, 0x0f), "@");
    page("20.png", QColor(0x7d, 0x3c, 0x98), "F");
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any text is drawn, since Qt needs the application object for its fonts;
    // the question mark and the page letters depend on it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    // Creates the missing parents too, so this one call makes both the output folder and its icons
    // subfolder. It has to run before the first picture is saved.
    QDir().mkpath(g_out + "/icons");
    // Page banner 513 x 52 dialog units, About banner 263 x 52.
    banner("176.png", 770, 85);
    banner("158.png", 395, 85);
    buttons();
    headerStrip();
    icons();
    return 0;
}
