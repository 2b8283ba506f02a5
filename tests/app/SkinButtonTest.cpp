// The skin button: its pictures per state drawn through the mask, its shape, and its
// press-drag behaviour; and the shapes cut from pictures.
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "controls/CxSkinButton.h"
#include "controls/SkinBitmap.h"
#include "controls/SkinRegion.h"

namespace {

// Checks the shapes cut from pictures and then the button that uses them, pixel by pixel. Small
// hand-made pictures pin down which pixels belong to a region. The button tests then place one
// button on a host of a known colour, drive it with synthetic mouse events, grab the host and
// compare what it shows with the source picture of the expected state. The mask picture decides
// where the button's picture must appear and where the host must show through. Hover, press and
// disable are run in that order on one button, so each step starts from the state the previous one
// left.
const QRgb kW = qRgb(255, 255, 255);
const QRgb kK = qRgb(0, 0, 0);
const QColor kHostColour(200, 30, 160);

// The first row sets the width, so there must be at least one row and no row may be shorter than
// the first.
QImage FromRows(const std::vector<std::vector<QRgb>>& rows) {
    QImage img(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, rows[y][x]);
    return img;
}

TEST(SkinRegion, MaskRunsStayInTheirRowAndReachTheRightEdge) {
    // Right column black: every row that ends black keeps that column, and a run never
    // continues into the next row.
    QImage mask = FromRows({
        {kW, kW, kK, kK},
        {kK, kW, kW, kK},
        {kW, kW, kW, kW},
        {kK, kK, kK, kK},
    });
    // Row 0 ends black and row 1 starts black, so a scan that carried a run over the row end would
    // join the two here.
    QRegion expected;
    expected += QRect(2, 0, 2, 1);
    expected += QRect(0, 1, 1, 1);
    expected += QRect(3, 1, 1, 1);
    expected += QRect(0, 3, 4, 1);
    QRegion region = RegionFromMask(mask);
    // An empty xor means both regions cover the same pixels, however each is split into
    // rectangles.
    EXPECT_TRUE(region.xored(expected).isEmpty());
    EXPECT_FALSE(region.contains(QPoint(0, 2)));
}

TEST(SkinRegion, NearWhiteIsNotWhite) {
    QImage mask = FromRows({{qRgb(254, 255, 255), kW, qRgb(255, 255, 254)}});
    QRegion expected = QRegion(0, 0, 1, 1) + QRegion(2, 0, 1, 1);
    EXPECT_TRUE(RegionFromMask(mask).xored(expected).isEmpty());
}

TEST(SkinRegion, AllWhiteMaskGivesAnEmptyRegion) {
    QImage mask(5, 3, QImage::Format_RGB32);
    mask.fill(Qt::white);
    EXPECT_TRUE(RegionFromMask(mask).isEmpty());
    // A null picture has no rows to scan and gives the same empty region.
    EXPECT_TRUE(RegionFromMask(QImage()).isEmpty());
}

TEST(SkinRegion, OutlineCutsWhiteRunsIncludingOnesEndingAtTheRightEdge) {
    QImage skin = FromRows({
        {kW, kW, kK, kK, kW},
        {kK, kK, kK, kK, kW},
        {kK, kW, kK, kK, kK},
    });
    // Starts from the whole 5 by 3 area and takes away the white runs: two pixels at the left of
    // row 0, the last column of rows 0 and 1, and one pixel inside row 2, which leaves 10 of 15.
    QRegion expected = QRegion(0, 0, 5, 3);
    expected -= QRegion(0, 0, 2, 1);
    expected -= QRegion(4, 0, 1, 2);
    expected -= QRegion(1, 2, 1, 1);
    EXPECT_TRUE(OutlineFromSkin(skin).xored(expected).isEmpty());
}

TEST(SkinRegion, EveryLoneWhitePixelIsCutWhateverItsPlaceAndAlpha) {
    // Rows are scanned several pixels at a time: a white pixel at any place of a row of
    // odd or even width is found, with or without alpha, and near-white beside it
    // (one step below white, in any channel) is kept.
    const QRgb nearWhite[] = {qRgb(255, 255, 254), qRgb(255, 254, 255), qRgb(254, 255, 255)};
    for (int width = 1; width <= 9; ++width) {
        for (int at = 0; at < width; ++at) {
            for (QRgb white : {kW, qRgba(255, 255, 255, 0)}) {
                // This format keeps colour unpremultiplied, so the white with alpha 0 still has
                // 255 in its three colour channels.
                QImage skin(width, 1, QImage::Format_ARGB32);
                for (int x = 0; x < width; ++x) skin.setPixel(x, 0, nearWhite[x % 3]);
                skin.setPixel(at, 0, white);
                // At width 1 the only pixel is the white one, so the expected outline is empty.
                const QRegion expected = QRegion(0, 0, width, 1) - QRegion(at, 0, 1, 1);
                EXPECT_TRUE(OutlineFromSkin(skin).xored(expected).isEmpty())
                    << "width " << width << ", white at " << at << ", alpha " << qAlpha(white);
            }
        }
        // The counterpart without any white pixel: the row must survive whole, in the format
        // without alpha too.
        QImage kept(width, 1, QImage::Format_RGB32);
        for (int x = 0; x < width; ++x) kept.setPixel(x, 0, nearWhite[x % 3]);
        EXPECT_EQ(QRegion(0, 0, width, 1), OutlineFromSkin(kept)) << "width " << width;
    }
}

// A host of a known colour, with the button at (10, 10).
struct Host {
    QWidget widget;
    // A child of widget, which deletes it; Host must outlive any use of this pointer.
    CxSkinButton* button;
    explicit Host(int controlId = 7) {
        // Makes the widget paint its palette's window colour itself, so pixels the button leaves
        // alone have a known value.
        widget.setAutoFillBackground(true);
        QPalette p = widget.palette();
        p.setColor(QPalette::Window, kHostColour);
        widget.setPalette(p);
        widget.resize(300, 120);
        button = new CxSkinButton(&widget, controlId);
        // Shown after the button is created, because a child added to a visible parent stays
        // hidden until it is shown itself.
        widget.show();
    }
};

// Every pixel of the button inside its mask shows the picture, every pixel outside it
// shows the host.
void ExpectDrawn(QWidget& host, CxSkinButton* button, const QImage& picture, const QImage& mask, const char* state) {
    // Grabs the host rather than the button, so that what lies behind the masked-off pixels is in
    // the shot.
    QImage shot = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QPoint origin = button->pos();
    int wrongInside = 0, wrongOutside = 0;
    // Walks the picture's size, so the mask must be at least as large.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            QRgb got = shot.pixel(origin + QPoint(x, y)) & 0xFFFFFF;
            // Exactly white is outside and near-white is inside, the same rule the region tests
            // set; the top byte is dropped before comparing.
            bool inside = (mask.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
            if (inside && got != (picture.pixel(x, y) & 0xFFFFFF)) ++wrongInside;
            if (!inside && got != (kHostColour.rgb() & 0xFFFFFF)) ++wrongOutside;
        }
    }
    EXPECT_EQ(0, wrongInside) << state;
    EXPECT_EQ(0, wrongOutside) << state;
}

// The numbers stand in the order SetSkin takes them. A number may serve several states: "start"
// uses 146 for both pressed and hover, and "close" uses 148 for all but pressed.
struct SkinCase {
    const char* name;
    int normal, pressed, hover, disabled, mask;
    QSize size;
};

// Every picture button of the main window and of the message box.
const SkinCase kSkins[] = {
    {"start", 145, 146, 146, 143, 144, {247, 56}},    {"close", 148, 149, 148, 148, 147, {42, 42}},
    {"minimise", 151, 152, 151, 151, 150, {42, 42}},  {"repair", 163, 164, 163, 163, 162, {47, 47}},
    {"community", 154, 155, 154, 154, 153, {47, 47}}, {"forum", 157, 158, 157, 157, 156, {47, 47}},
    {"video", 166, 167, 166, 166, 165, {47, 47}},     {"ok", 137, 142, 137, 137, 141, {218, 41}},
    {"cancel", 134, 140, 134, 134, 139, {218, 41}},   {"quit", 196, 197, 196, 196, 195, {218, 41}},
    {"tray", 199, 200, 199, 199, 198, {247, 41}},
};

TEST(CxSkinButton, EachButtonDrawsItsPicturePerStateThroughItsMask) {
    for (const SkinCase& c : kSkins) {
        SCOPED_TRACE(c.name);
        // A fresh host for each skin, so the disabled state at the end of one case does not reach
        // the next.
        Host host;
        CxSkinButton* b = host.button;
        b->SetSkin(c.normal, c.pressed, c.hover, c.disabled, c.mask);
        ASSERT_EQ(c.size, b->NormalSize());
        b->setGeometry(QRect(QPoint(10, 10), b->NormalSize()));
        QImage mask = SourceBitmap(c.mask);
        EXPECT_EQ(0, RegionMismatches(b->ClipRegion(), mask));
        // The widget's own mask must equal the clip region, so that the area taking the mouse
        // matches the area drawn.
        EXPECT_TRUE(b->mask().xored(b->ClipRegion()).isEmpty());

        const QPoint inside = b->rect().center();
        // The mouse events below aim at the centre, so it has to lie inside the mask.
        ASSERT_NE(0xFFFFFFu, mask.pixel(inside) & 0xFFFFFF);
        ExpectDrawn(host.widget, b, SourceBitmap(c.normal), mask, "normal");

        // Puts the pointer on the host first, outside the button at (10, 10), so that the next
        // move enters the button.
        QTest::mouseMove(&host.widget, QPoint(2, 2));
        QTest::mouseMove(b, inside);
        EXPECT_TRUE(WaitFor([&] { return b->IsHovering(); }, 2000));
        ExpectDrawn(host.widget, b, SourceBitmap(c.hover), mask, "hover");

        QTest::mousePress(b, Qt::LeftButton, {}, inside);
        EXPECT_TRUE(b->isDown());
        // A press ends the hover state although the pointer has not moved, so the pressed picture
        // is the one to show.
        EXPECT_FALSE(b->IsHovering());
        ExpectDrawn(host.widget, b, SourceBitmap(c.pressed), mask, "pressed");
        QTest::mouseRelease(b, Qt::LeftButton, {}, inside);

        // The pointer is still over the button here, yet the disabled picture must win over the
        // hover one.
        b->setEnabled(false);
        ExpectDrawn(host.widget, b, SourceBitmap(c.disabled), mask, "disabled");
    }
}

TEST(CxSkinButton, WithoutHoverAndDisabledPicturesTheNormalOneShows) {
    Host host;
    CxSkinButton* b = host.button;
    // Zero for hover and disabled means no picture for that state, and both fall back to 148.
    b->SetSkin(148, 149, 0, 0, 147);
    b->setGeometry(QRect(QPoint(10, 10), b->NormalSize()));
    QImage mask = SourceBitmap(147);
    QTest::mouseMove(&host.widget, QPoint(2, 2));
    QTest::mouseMove(b, QPoint(21, 21));
    // The button must really be hovering before the drawing is checked, or the check would only
    // cover the normal state.
    EXPECT_TRUE(WaitFor([&] { return b->IsHovering(); }, 2000));
    ExpectDrawn(host.widget, b, SourceBitmap(148), mask, "hover without picture");
    b->setEnabled(false);
    ExpectDrawn(host.widget, b, SourceBitmap(148), mask, "disabled without picture");
}

// Press, then drag off and back on: pushed only while over the button; a release
// away from it sends no click.
TEST(CxSkinButton, PressDragOffAndReleaseSendsNoClick) {
    Host host(400000);
    CxSkinButton* b = host.button;
    b->SetSkin(145, 146, 146, 143, 144);
    b->setGeometry(QRect(QPoint(10, 10), b->NormalSize()));
    int clicks = 0, command = 0;
    QObject::connect(b, &CxSkinButton::Command, [&](int id) { ++clicks, command = id; });
    QImage mask = SourceBitmap(144);
    // The picture is 247 by 56, so y 28 is on the button and y 90 is below it.
    const QPoint on(123, 28), off(123, 90);

    auto move = [&](QPoint pos) {
        // A move during a drag reports no button as its cause but the left one as held. sendEvent
        // delivers it before returning, so the state can be checked right after.
        QMouseEvent ev(QEvent::MouseMove, pos, b->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(b, &ev);
    };
    QTest::mousePress(b, Qt::LeftButton, {}, on);
    ASSERT_TRUE(b->isDown());
    move(off);
    EXPECT_FALSE(b->isDown());
    ExpectDrawn(host.widget, b, SourceBitmap(145), mask, "dragged off");
    move(on);
    EXPECT_TRUE(b->isDown());
    ExpectDrawn(host.widget, b, SourceBitmap(146), mask, "dragged back");
    // The last step left the button pushed, so it is dragged off again before the release.
    move(off);
    QTest::mouseRelease(b, Qt::LeftButton, {}, off);
    EXPECT_EQ(0, clicks);

    // A click where the button is sends its full control number.
    QTest::mouseClick(b, Qt::LeftButton, {}, on);
    EXPECT_EQ(1, clicks);
    // 400000 does not fit in 16 bits; cut to them it would arrive as 6784.
    EXPECT_EQ(400000, command);
}

TEST(CxSkinButton, ClicksOnTheMaskedOffCornerAreNotTheButtons) {
    Host host;
    CxSkinButton* b = host.button;
    b->SetSkin(148, 149, 148, 148, 147);
    b->setGeometry(QRect(QPoint(10, 10), b->NormalSize()));
    int clicks = 0;
    QObject::connect(b, &QAbstractButton::clicked, [&] { ++clicks; });
    EXPECT_EQ(nullptr, host.widget.childAt(QPoint(10, 10))); // the round button's corner
    // Host coordinates: (31, 31) is (21, 21) in the button, the middle of its 42 by 42 picture.
    EXPECT_EQ(b, host.widget.childAt(QPoint(31, 31)));
    // This event goes straight to the button without a childAt lookup, so the button itself has to
    // turn the point down.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(0, clicks);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(21, 21));
    EXPECT_EQ(1, clicks);
}

TEST(CxSkinButton, AllWhiteMaskLeavesNothingToSeeOrClick) {
    Host host;
    CxSkinButton* b = host.button;
    QImage picture = SourceBitmap(148);
    QImage white(picture.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    b->SetSkinImages(picture, picture, picture, picture, white);
    b->setGeometry(QRect(QPoint(10, 10), picture.size()));
    // QWidget treats an empty mask as no mask at all, so this case cannot rest on the widget's
    // mask alone.
    EXPECT_TRUE(b->ClipRegion().isEmpty());
    int clicks = 0;
    QObject::connect(b, &QAbstractButton::clicked, [&] { ++clicks; });
    EXPECT_EQ(nullptr, host.widget.childAt(QPoint(31, 31)));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(21, 21));
    EXPECT_EQ(0, clicks);
    // With a white mask every pixel counts as outside, so the whole area must show the host's
    // colour.
    ExpectDrawn(host.widget, b, picture, white, "all white mask");
}

TEST(CxSkinButton, WithoutAPictureTheStateIsFilledWithTheButtonFace) {
    Host host;
    CxSkinButton* b = host.button;
    b->setGeometry(10, 10, 30, 20);
    QImage shot = host.widget.grab().toImage();
    // No skin was set. Host pixel (25, 20) is (15, 10) in the 30 by 20 button, its centre.
    EXPECT_EQ(b->palette().button().color().rgb(), shot.pixel(25, 20));
}

TEST(SkinBitmap, MissingNumbersGiveNullPictures) {
    EXPECT_TRUE(LoadSkinBitmap(99999).isNull());
    QImage skin = LoadSkinBitmap(130);
    // Stops here on a null picture, since the size and pixel comparisons below need a loaded one.
    ASSERT_FALSE(skin.isNull());
    EXPECT_EQ(QSize(1280, 720), skin.size());
    EXPECT_EQ(SourceBitmap(130), skin);
    EXPECT_EQ(QSize(699, 294), LoadSkinBitmap(132).size());
    EXPECT_FALSE(LoadSkinIcon(128).isNull());
}

} // namespace
