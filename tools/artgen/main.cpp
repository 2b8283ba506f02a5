// Draws the launcher's skin bitmaps and icon into a resource folder, deterministically:
// no randomness except a fixed-seed generator, one font (WenQuanYi Micro Hei), and
// every picture cleaned so that pure white appears only where a hole or a masked-off
// part is meant to be.
//
// Usage: artgen <res folder>   (writes bmp/<id>.png, icon/128.png and skin.qrc)
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

namespace {

// qRgb sets the alpha byte to 255. Comparisons with this value mask that byte off and look at the
// colour alone.
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const char* kFace = "WenQuanYi Micro Hei";

// Set once in main before the first Save, which builds its paths from it.
QString g_outDir;
// The map is ordered, so skin.qrc lists the pictures by rising id, whatever the order of the Save
// calls.
std::map<int, QString> g_written; // id -> path relative to the resource folder

// A small fixed-seed generator so that the stars come out the same on every run.
struct Lcg {
    std::uint32_t state;
    // The unsigned state wraps at 32 bits, which the generator relies on. The lowest 8 bits are
    // dropped because the low bits of such a generator repeat after short periods.
    std::uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Uses 16 bits of the number, so the result runs from 0.0 to 1.0 with both ends included.
    double Unit() { return (Next() & 0xFFFF) / 65535.0; }
};

// Format_RGB32 keeps each pixel in one QRgb. The functions below that cast a scan line to QRgb
// need this; a 24-bit picture would be read wrongly.
QImage NewImage(int w, int h, QColor fill) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

// Pure white is reserved for holes and masked-off parts.
void KeepWhiteOut(QImage& img) {
    // Runs after all painting and before CutOutside. In the other order the white that marks the
    // cut part would become 254 as well, and the hole would be lost.
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((row[x] & 0xFFFFFF) == (kWhite & 0xFFFFFF)) row[x] = qRgb(254, 254, 254);
    }
}

// Inside test of a rounded rectangle, pixel centres, no antialiasing: the mask and the
// picture's holes must agree pixel for pixel.
bool InRoundRect(int x, int y, int w, int h, double r) {
    // Clamping gives the nearest point of the rectangle shrunk by r on each side, so only the
    // corners are cut. With w = 1280, h = 720 and r = 14, pixel (4, 4) lies 9.5 from (14, 14) on
    // both axes: 180.5 is at most 196, inside. Pixel (3, 3) gives 220.5, outside. r must not
    // exceed half of w or h, or the clamp's bounds cross.
    double px = x + 0.5, py = y + 0.5;
    double cx = std::clamp(px, r, w - r), cy = std::clamp(py, r, h - r);
    double dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= r * r;
}

// Measured from the centre of a square with side d. For d = 42, pixel (0, 20) gives 420.25 + 0.25,
// below 441, and is inside; pixel (0, 0) gives 840.5 and is outside.
bool InCircle(int x, int y, int d) {
    double c = d / 2.0, px = x + 0.5 - c, py = y + 0.5 - c;
    return px * px + py * py <= c * c;
}

using Shape = std::function<bool(int, int)>;

// Paints every pixel outside the shape pure white.
void CutOutside(QImage& img, const Shape& inside) {
    // Sets whole pixels without blending, so the border between picture and hole is exact.
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (!inside(x, y)) row[x] = kWhite;
    }
}

// Black marks the inside and white the outside. Given the same shape as CutOutside, the mask's
// white pixels are exactly those cut from the picture.
QImage MaskOf(int w, int h, const Shape& inside) {
    QImage img = NewImage(w, h, Qt::white);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = inside(x, y) ? kBlack : kWhite;
    }
    return img;
}

void Save(int id, const QImage& img) {
    QString rel = QString("bmp/%1.png").arg(id);
    // RGB888 drops the unused fourth byte, so the file has no alpha channel. PNG is lossless, so
    // the exact whites survive the saving.
    QImage out = img.convertToFormat(QImage::Format_RGB888);
    if (!out.save(g_outDir + "/" + rel, "PNG", 9)) {
        std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(rel));
        // A failed write ends the whole program, so callers need no check, and an id enters
        // g_written only once its file has been saved.
        std::exit(1);
    }
    g_written[id] = rel;
}

// Sizes are in pixels, not points, so the text does not depend on the resolution of a screen.
QFont Face(int pixelSize, bool bold) {
    QFont f(kFace);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Two lines of words, a large one over a small one, centred in rect.
void DrawWords(QPainter& p, const QRect& rect, const QString& big, int bigSize, const QString& small, int smallSize,
               QColor colour, int dy = 0) {
    QFont fb = Face(bigSize, true), fs = Face(smallSize, true);
    QFontMetrics mb(fb), ms(fs);
    // The lines overlap by 2 pixels, since font heights include spare room. With heights of 30 and
    // 14 the total is 42; in a rect 56 high the words start at 7, the small line at 35, and 7
    // pixels remain below.
    int total = mb.height() + ms.height() - 2;
    int top = rect.top() + (rect.height() - total) / 2 + dy;
    // The shadow, one pixel to the right and down, is drawn first so that the words cover it. Only
    // the large line has one.
    p.setPen(QColor(0, 0, 0, 110));
    p.setFont(fb);
    p.drawText(QRect(rect.left() + 1, top + 1, rect.width(), mb.height()), Qt::AlignCenter, big);
    p.setPen(colour);
    p.drawText(QRect(rect.left(), top, rect.width(), mb.height()), Qt::AlignCenter, big);
    p.setFont(fs);
    p.drawText(QRect(rect.left(), top + mb.height() - 2, rect.width(), ms.height()), Qt::AlignCenter, small);
}

// ---------------------------------------------------------------- backgrounds

// The night sky: its gradient, the stars, the moon and three mountain ranges.
void DrawLandscape(QPainter& p, int w, int h) {
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor(10, 14, 38));
    sky.setColorAt(0.45, QColor(38, 40, 88));
    sky.setColorAt(0.75, QColor(120, 62, 70));
    sky.setColorAt(1.0, QColor(24, 18, 26));
    p.fillRect(QRect(0, 0, w, h), sky);

    // Each star takes x, y, opacity and radius from the generator in this order. An added, removed
    // or moved call to Unit changes all stars after it. Stars stay in the upper 55 percent, with
    // an opacity from 60 to 230 and a radius from 0.6 to 1.8.
    Lcg rng{20240611u};
    for (int i = 0; i < 420; ++i) {
        double x = rng.Unit() * w, y = rng.Unit() * h * 0.55, a = 60 + rng.Unit() * 170;
        double r = 0.6 + rng.Unit() * 1.2;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 230, 250, int(a)));
        p.drawEllipse(QPointF(x, y), r, r);
    }

    // The gradient reaches full transparency at radius 120, the radius of the circle drawn with
    // it, so the glow has no visible rim. The pen is still off from the stars. The position is in
    // fixed pixels and does not follow w and h.
    QRadialGradient moon(QPointF(930, 170), 120);
    moon.setColorAt(0.0, QColor(250, 236, 200, 230));
    moon.setColorAt(0.35, QColor(240, 210, 160, 120));
    moon.setColorAt(1.0, QColor(240, 210, 160, 0));
    p.setBrush(moon);
    p.drawEllipse(QPointF(930, 170), 120, 120);

    // Three mountain ranges from sums of sines, far to near.
    const QColor ranges[] = {QColor(52, 46, 86), QColor(36, 30, 58), QColor(20, 17, 32)};
    // Later ranges are nearer and are painted over the earlier ones, so the order of the colours
    // matters. Each path starts at the lower left corner, follows the ridge and closes along the
    // bottom.
    for (int k = 0; k < 3; ++k) {
        QPainterPath path;
        path.moveTo(0, h);
        for (int x = 0; x <= w; x += 4) {
            // The three sines add up to at most 100 pixels either way, so the first ridge stays
            // between 280 and 480. The factors with k give each range its own wavelength and
            // offset.
            double base = 380 + k * 70;
            double y = base - 60 * std::sin(x * (0.004 + k * 0.0013) + k * 1.7) -
                       28 * std::sin(x * (0.013 + k * 0.002) + k) - 12 * std::sin(x * 0.041 + k * 2.3);
            path.lineTo(x, y);
        }
        path.lineTo(w, h);
        path.closeSubpath();
        p.setBrush(ranges[k]);
        p.drawPath(path);
    }
}

// The game's name, with its shadow.
void DrawTitle(QPainter& p) {
    QFont title = Face(78, true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 10);
    p.setFont(title);
    // The shadow goes down first, 3 pixels to the right and below, and the golden letters are
    // painted over it.
    p.setPen(QColor(0, 0, 0, 140));
    p.drawText(QRect(64 + 3, 70 + 3, 900, 110), Qt::AlignLeft | Qt::AlignVCenter, "QUORVENTIDE");
    // The gradient uses the coordinates of the picture, not of the text, so it has to move along
    // when the title's rectangle moves.
    QLinearGradient gold(0, 80, 0, 170);
    gold.setColorAt(0.0, QColor(252, 228, 160));
    gold.setColorAt(1.0, QColor(200, 140, 60));
    // drawText colours letters with the pen, so the gradient is passed as the pen's brush.
    p.setPen(QPen(QBrush(gold), 1));
    p.drawText(QRect(64, 70, 900, 110), Qt::AlignLeft | Qt::AlignVCenter, "QUORVENTIDE");
}

// The panels are translucent and let the landscape show through, so they must be painted after it.
void DrawPanels(QPainter& p, int w, int h) {
    // The panel that carries the status texts, the progress bar and the start button.
    QLinearGradient panel(0, 600, 0, h);
    panel.setColorAt(0.0, QColor(10, 10, 16, 150));
    panel.setColorAt(1.0, QColor(6, 6, 10, 235));
    p.setPen(Qt::NoPen);
    p.setBrush(panel);
    p.drawRect(0, 606, w, h - 606);
    p.setPen(QPen(QColor(200, 150, 80, 180), 1));
    p.drawLine(0, 606, w, 606);
    // The groove behind the progress bar.
    p.setPen(QPen(QColor(90, 80, 66), 1));
    p.setBrush(Qt::NoBrush);
    // A pen one pixel wide is centred on its path. Coordinates ending in .5 put it on whole
    // pixels, and the frame stays sharp under antialiasing.
    p.drawRect(QRectF(31.5, 643.5, 845, 18));

    // The strip behind the side buttons.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(8, 8, 14, 120));
    p.drawRoundedRect(QRectF(1200, 110, 63, 245), 8, 8);
}

QImage Background() {
    const int w = 1280, h = 720;
    QImage img = NewImage(w, h, QColor(12, 16, 30));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    DrawLandscape(p, w, h);
    DrawTitle(p);
    DrawPanels(p, w, h);
    // The painter is finished before the pixels are edited directly, as the picture must not be
    // changed behind an active painter.
    p.end();

    KeepWhiteOut(img);
    // Rounded corners: white outside, so the window's outline cuts them away.
    CutOutside(img, [&](int x, int y) { return InRoundRect(x, y, w, h, 14); });
    return img;
}

QImage ProgressTile() {
    // One tile 12 x 13: an orange bar with a lighter top and a darker diagonal stripe.
    QImage img = NewImage(12, 13, QColor(230, 140, 40));
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 12; ++x) {
            // Each row is darker than the one above: the top row is (236, 156, 52), the row y = 12
            // is (164, 96, 28).
            int r = 236 - y * 6, g = 156 - y * 5, b = 52 - y * 2;
            // The stripe repeats every 12 pixels, the width of the tile, so it runs on without a
            // break when tiles stand side by side. In row 1 it covers x = 11 and continues at x =
            // 0 of the next tile. The darkest colour is (142, 76, 20), so no channel falls below
            // zero.
            if (((x + y) % 12) < 4) r -= 22, g -= 20, b -= 8;
            img.setPixel(x, y, qRgb(r, g, b));
        }
    KeepWhiteOut(img);
    return img;
}

QImage MessageBoxSkin() {
    const int w = 699, h = 294;
    QImage img = NewImage(w, h, QColor(26, 24, 32));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 0, 0, h);
    body.setColorAt(0.0, QColor(44, 38, 52));
    body.setColorAt(1.0, QColor(18, 16, 24));
    p.fillRect(img.rect(), body);
    // Title band.
    QLinearGradient band(0, 0, 0, 80);
    band.setColorAt(0.0, QColor(120, 70, 30));
    band.setColorAt(1.0, QColor(60, 34, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRect(0, 0, w, 78);
    p.setPen(QPen(QColor(220, 170, 90), 2));
    // The line is 2 pixels wide around y = 79 and so covers the rows 78 and 79, directly under the
    // band, which ends with row 77.
    p.drawLine(16, 79, w - 16, 79);
    // Inner frame.
    p.setPen(QPen(QColor(160, 120, 70), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 4, w - 8, h - 8), 12, 12);
    p.end();
    KeepWhiteOut(img);
    // Comes last, so the band and the body, painted up to the edges, get the same round corners.
    CutOutside(img, [&](int x, int y) { return InRoundRect(x, y, w, h, 16); });
    return img;
}

// ---------------------------------------------------------------- buttons

enum class Tone { Orange, Grey, Gold, Disabled };

// The gradient runs from 0 to h in picture coordinates, so it fits a body painted from the top
// edge at that height.
QLinearGradient ToneGradient(Tone tone, int h, bool pressed) {
    QLinearGradient g(0, 0, 0, h);
    QColor top, bottom;
    switch (tone) {
    case Tone::Orange:
        top = QColor(246, 160, 60);
        bottom = QColor(196, 92, 20);
        break;
    case Tone::Gold:
        top = QColor(250, 204, 96);
        bottom = QColor(204, 120, 30);
        break;
    case Tone::Grey:
        top = QColor(120, 120, 128);
        bottom = QColor(64, 64, 72);
        break;
    case Tone::Disabled:
        top = QColor(96, 96, 96);
        bottom = QColor(70, 70, 70);
        break;
    }
    // A pressed button has its light at the bottom: the two colours change places and both become
    // darker.
    if (pressed) std::swap(top, bottom), top = top.darker(115), bottom = bottom.darker(115);
    g.setColorAt(0.0, top);
    g.setColorAt(1.0, bottom);
    return g;
}

// A word button: rounded body, words big over small. Writes normal, pressed, mask.
void WordButton(int idNormal, int idPressed, int idMask, int w, int h, Tone tone, const QString& big, int bigSize,
                const QString& small, int smallSize, int idDisabled = 0) {
    // Two pixels less than half the height gives nearly round ends. For h = 56 the radius is 26,
    // which leaves 4 straight pixels at each side and keeps within the limit of InRoundRect.
    const double radius = h / 2.0 - 2;
    Shape inside = [=](int x, int y) { return InRoundRect(x, y, w, h, radius); };
    auto draw = [&](Tone t, bool pressed) {
        QImage img = NewImage(w, h, Qt::black);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ToneGradient(t, h, pressed));
        // The body fills the whole picture and CutOutside gives it its outline, so the black base
        // does not blend into the edge.
        p.drawRect(img.rect());
        p.setPen(QPen(t == Tone::Disabled ? QColor(130, 130, 130) : QColor(255, 236, 190, 200), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), radius - 1, radius - 1);
        QColor ink = t == Tone::Disabled ? QColor(160, 160, 160) : QColor(252, 250, 244);
        // Pressed words sit one pixel lower.
        DrawWords(p, img.rect(), big, bigSize, small, smallSize, ink, pressed ? 1 : 0);
        p.end();
        KeepWhiteOut(img);
        CutOutside(img, inside);
        return img;
    };
    Save(idNormal, draw(tone, false));
    Save(idPressed, draw(tone, true));
    // An id of 0 means that the button has no disabled picture.
    if (idDisabled) Save(idDisabled, draw(Tone::Disabled, false));
    // The mask is made from the same shape that cut the pictures, so one mask fits all states.
    Save(idMask, MaskOf(w, h, inside));
}

// A round or square picture button with a glyph drawn by draw(p, size, pressed).
void PictureButton(int idNormal, int idPressed, int idMask, int size, bool round,
                   const std::function<void(QPainter&, int, QColor)>& glyph) {
    // size is the diameter of a round button and the side of a square one. The shape holds copies
    // of the values and is used for both pictures and the mask.
    Shape inside = round ? Shape([=](int x, int y) { return InCircle(x, y, size); })
                         : Shape([=](int x, int y) { return InRoundRect(x, y, size, size, 9); });
    auto draw = [&](bool pressed) {
        QImage img = NewImage(size, size, Qt::black);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QRadialGradient g(QPointF(size * 0.4, size * 0.3), size * 0.8);
        g.setColorAt(0.0, pressed ? QColor(150, 80, 30) : QColor(86, 74, 96));
        g.setColorAt(1.0, pressed ? QColor(90, 40, 14) : QColor(34, 28, 44));
        p.fillRect(img.rect(), g);
        p.setPen(QPen(pressed ? QColor(250, 190, 100) : QColor(200, 160, 100), 2));
        p.setBrush(Qt::NoBrush);
        if (round)
            p.drawEllipse(QRectF(1.5, 1.5, size - 3, size - 3));
        else
            p.drawRoundedRect(QRectF(1.5, 1.5, size - 3, size - 3), 8, 8);
        // The glyph comes last, over body and frame. It sets its own pen and brush, because those
        // of the frame are still active.
        glyph(p, size, pressed ? QColor(255, 226, 170) : QColor(236, 228, 214));
        p.end();
        KeepWhiteOut(img);
        CutOutside(img, inside);
        return img;
    };
    Save(idNormal, draw(false));
    Save(idPressed, draw(true));
    Save(idMask, MaskOf(size, size, inside));
}

// Glyph positions are fractions of the size, so one function serves buttons of different sizes;
// pen widths are fixed pixels. At size 42 the cross runs from 13.44 to 28.56.
void GlyphCross(QPainter& p, int s, QColor c) {
    p.setPen(QPen(c, 3.2, Qt::SolidLine, Qt::RoundCap));
    double a = s * 0.32, b = s * 0.68;
    p.drawLine(QPointF(a, a), QPointF(b, b));
    p.drawLine(QPointF(b, a), QPointF(a, b));
}

// The bar lies below the middle, at 62 percent of the height.
void GlyphBar(QPainter& p, int s, QColor c) {
    p.setPen(QPen(c, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.3, s * 0.62), QPointF(s * 0.7, s * 0.62));
}

void GlyphTools(QPainter& p, int s, QColor c) {
    // A wrench: a handle and an open ring at its head.
    p.setPen(QPen(c, 4.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.30, s * 0.72), QPointF(s * 0.58, s * 0.44));
    p.setPen(QPen(c, 3.0));
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, counterclockwise from the right. The arc runs
    // from 200 over 280 degrees to 120, which leaves a gap of 80 degrees at the upper left.
    p.drawArc(QRectF(s * 0.52, s * 0.22, s * 0.26, s * 0.26), 200 * 16, 280 * 16);
}

void GlyphPeople(QPainter& p, int s, QColor c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(s * 0.40, s * 0.36), s * 0.09, s * 0.09);
    p.drawEllipse(QPointF(s * 0.62, s * 0.38), s * 0.075, s * 0.075);
    // Half a turn from 0 degrees gives the upper half of the ellipse, closed by a flat edge: the
    // shoulders under each head. The flat edge lies in the middle of the given rectangle, at 0.64
    // of the size for the first figure.
    p.drawChord(QRectF(s * 0.24, s * 0.48, s * 0.32, s * 0.32), 0, 180 * 16);
    p.drawChord(QRectF(s * 0.50, s * 0.50, s * 0.26, s * 0.26), 0, 180 * 16);
}

void GlyphBubble(QPainter& p, int s, QColor c) {
    p.setPen(QPen(c, 2.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.24, s * 0.26, s * 0.52, s * 0.36), 5, 5);
    // The tail starts and ends at 0.62 of the height, on the lower edge of the bubble. It is left
    // open and without a fill, so only its two sides are added.
    QPainterPath tail;
    tail.moveTo(s * 0.36, s * 0.62);
    tail.lineTo(s * 0.32, s * 0.76);
    tail.lineTo(s * 0.48, s * 0.62);
    p.drawPath(tail);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(s * (0.38 + i * 0.12), s * 0.44), 1.8, 1.8);
}

void GlyphPlay(QPainter& p, int s, QColor c) {
    QPainterPath tri;
    // The three corners average to the middle of the button, so the triangle looks centred
    // although its box lies to the right.
    tri.moveTo(s * 0.40, s * 0.30);
    tri.lineTo(s * 0.70, s * 0.50);
    tri.lineTo(s * 0.40, s * 0.70);
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(tri);
}

QImage Icon() {
    // The icon has real transparency around the circle instead of white holes. It therefore needs
    // an alpha channel and is saved directly, not through Save, which would drop that channel.
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(26, 22), 44);
    g.setColorAt(0.0, QColor(250, 200, 110));
    g.setColorAt(1.0, QColor(150, 70, 20));
    p.setPen(QPen(QColor(60, 30, 10), 2));
    p.setBrush(g);
    p.drawEllipse(QRectF(3, 3, 58, 58));
    p.setFont(Face(40, true));
    p.setPen(QColor(40, 20, 10));
    p.drawText(QRect(0, 0, 64, 62), Qt::AlignCenter, "Q");
    p.end();
    return img;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform when it is constructed.
    // The offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The count is taken after the application has removed the options that Qt itself understands.
    // Wrong usage returns 2, a missing font or a failed write 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: artgen <res folder>\n");
        return 2;
    }
    // Qt would quietly use another font for a missing one, and the pictures would differ between
    // machines. The font database needs the application object.
    if (!QFontDatabase::families().contains(kFace)) {
        std::fprintf(stderr, "artgen: the font %s is not installed (fonts-wqy-microhei)\n", kFace);
        return 1;
    }
    g_outDir = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates missing parents and accepts a folder that already exists.
    QDir().mkpath(g_outDir + "/bmp");
    QDir().mkpath(g_outDir + "/icon");

    // These three get no mask picture; the two large ones carry their outline as white corners.
    Save(130, Background());
    Save(131, ProgressTile());
    Save(132, MessageBoxSkin());

    // Main window: start button (normal, pressed = hover, disabled, mask).
    WordButton(145, 146, 144, 247, 56, Tone::Gold, QString::fromUtf8("開始遊戲"), 24, "START", 11, 143);
    // The ids stand in the order normal, pressed, mask. The first two buttons are round, 42 pixels
    // wide, the other four square with a side of 47.
    PictureButton(148, 149, 147, 42, true, GlyphCross);
    PictureButton(151, 152, 150, 42, true, GlyphBar);
    PictureButton(163, 164, 162, 47, false, GlyphTools);
    PictureButton(154, 155, 153, 47, false, GlyphPeople);
    PictureButton(157, 158, 156, 47, false, GlyphBubble);
    PictureButton(166, 167, 165, 47, false, GlyphPlay);

    // Message box buttons.
    WordButton(137, 142, 141, 218, 41, Tone::Orange, QString::fromUtf8("確定"), 17, "OK", 9);
    WordButton(134, 140, 139, 218, 41, Tone::Grey, QString::fromUtf8("取消"), 17, "CANCEL", 9);
    WordButton(196, 197, 195, 218, 41, Tone::Grey, QString::fromUtf8("退出"), 17, "QUIT", 9);
    WordButton(199, 200, 198, 247, 41, Tone::Orange, QString::fromUtf8("最小化至工具列"), 17, "MINIMIZE", 9);

    if (!Icon().save(g_outDir + "/icon/128.png", "PNG", 9)) {
        std::fprintf(stderr, "artgen: cannot write the icon\n");
        return 1;
    }

    // Written after the pictures, because the list comes from g_written; a picture that cannot be
    // saved ends the program before this point.
    QFile qrc(g_outDir + "/skin.qrc");
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "artgen: cannot write skin.qrc\n");
        return 1;
    }
    QTextStream out(&qrc);
    out << "<!DOCTYPE RCC>\n<!-- Written by tools/artgen; regenerate with tools/artgen/generate -->\n";
    out << "<RCC version=\"1.0\">\n  <qresource prefix=\"/skin\">\n";
    // The paths are relative to the folder of skin.qrc, which is why Save records them without
    // g_outDir.
    for (const auto& [id, rel] : g_written) out << "    <file>" << rel << "</file>\n";
    out << "    <file>icon/128.png</file>\n  </qresource>\n</RCC>\n";
    // Counts distinct ids, 37 with the calls above; the icon is not among them.
    std::printf("artgen: %zu bitmaps and the icon written to %s\n", g_written.size(), argv[1]);
    return 0;
}
