// The skinned progress bar: what it stores and how much of it it fills.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "controls/CProgressCtrlST.h"
#include "controls/SkinBitmap.h"

namespace {

const QRgb kDark = qRgb(62, 60, 58);

// The bar as the main window sets it up.
struct Bar {
    CProgressCtrlST bar;
    Bar() {
        bar.resize(842, 15);
        EXPECT_EQ(0, bar.SetBitmap(LoadSkinBitmap(131)));
        bar.SetRange(1, 100);
        bar.SetPos(1);
        bar.SetStep(1);
        bar.show();
    }
    // Pixels of row y painted with the tile, counted from the inner left edge.
    int FilledWidth(int y = 7) {
        QImage shot = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage tile = SourceBitmap(131);
        int width = 0;
        for (int x = 1; x < shot.width(); ++x) {
            if (shot.pixel(x, y) != tile.pixel((x - 1) % tile.width(), (y - 1) % tile.height())) break;
            ++width;
        }
        // Everything after the filled part, and the outer ring, is the dark background.
        for (int x = 1 + width; x < shot.width(); ++x) EXPECT_EQ(kDark, shot.pixel(x, y)) << x;
        EXPECT_EQ(kDark, shot.pixel(0, y));
        for (int x = 0; x < shot.width(); ++x) {
            EXPECT_EQ(kDark, shot.pixel(x, 0));
            EXPECT_EQ(kDark, shot.pixel(x, 14));
        }
        return width;
    }
};

TEST(CProgressCtrlST, PaintsTheSumOfLowerBoundAndPosition) {
    // Inner width 840. Position 1: (1 + 1) * 100 / 99 = 2 %, 16.8 -> 16 pixels.
    // Position 50: 51 %, 428.4 -> 428. Position 100: 102 %, past the end, so the filled
    // part stops one pixel before the inner right edge: 839.
    const struct { int pos, percent, width; } cases[] = {{1, 2, 16}, {50, 51, 428}, {100, 102, 839}};
    Bar b;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        b.bar.SetPos(c.pos);
        EXPECT_EQ(c.percent, b.bar.PaintedPercent());
        EXPECT_EQ(c.width, b.FilledWidth());
        EXPECT_EQ(c.width, b.FilledWidth(13));
    }
}

TEST(CProgressCtrlST, StoresClampedPositionsAndSteps) {
    Bar b;
    EXPECT_EQ(99, b.bar.GetRange());
    b.bar.SetPos(250);
    EXPECT_EQ(100, b.bar.GetPos());
    EXPECT_EQ(100, b.bar.value());
    b.bar.SetPos(-3);
    EXPECT_EQ(1, b.bar.GetPos());
    b.bar.SetPos(99);
    b.bar.StepIt();
    EXPECT_EQ(100, b.bar.GetPos());
    b.bar.StepIt();
    EXPECT_EQ(100, b.bar.GetPos());

    b.bar.SetStep(0);
    b.bar.SetPos(50);
    int before = b.FilledWidth();
    b.bar.StepIt();
    EXPECT_EQ(50, b.bar.GetPos());
    EXPECT_EQ(before, b.FilledWidth());

    b.bar.SetRange(5, 5);
    EXPECT_EQ(1, b.bar.GetRange());
}

TEST(CProgressCtrlST, VerticalBarFillsUpwards) {
    CProgressCtrlST bar;
    bar.setOrientation(Qt::Vertical);
    bar.resize(15, 102);
    ASSERT_EQ(0, bar.SetBitmap(LoadSkinBitmap(131)));
    bar.SetRange(0, 100);
    bar.SetPos(50); // 50 % of 100 inner pixels
    bar.show();
    QImage shot = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(kDark, shot.pixel(7, 50));
    EXPECT_NE(kDark, shot.pixel(7, 51));
    EXPECT_NE(kDark, shot.pixel(7, 100));
    EXPECT_EQ(kDark, shot.pixel(7, 101));
}

TEST(CProgressCtrlST, WithoutATileItIsAPlainProgressBar) {
    CProgressCtrlST bar;
    bar.resize(842, 15);
    EXPECT_EQ(1, bar.SetBitmap(QImage()));
    EXPECT_FALSE(bar.HasBitmap());
    bar.SetRange(1, 100);
    bar.SetPos(50);
    bar.show();
    QImage plain = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_NE(kDark, plain.pixel(400, 7));

    ASSERT_EQ(0, bar.SetBitmap(LoadSkinBitmap(131)));
    EXPECT_EQ(kDark, bar.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(0, 0));
    // A null tile hands the painting back.
    EXPECT_EQ(1, bar.SetBitmap(QImage()));
    EXPECT_EQ(plain, bar.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// The install asks for the percentage its text shows, and the bar paints exactly
// that share of its width, never more where it cannot: the lowest position already
// paints 2, and with bounds 1 to 100 no position paints 99 (98 paints 100).
TEST(CProgressCtrlST, PaintedPercentIsWhatWasAskedFor) {
    Bar b;
    for (int percent = 0; percent <= 100; ++percent) {
        b.bar.SetPaintedPercent(percent);
        const int expected = percent < 2 ? 2 : percent == 99 ? 98 : percent;
        EXPECT_EQ(expected, b.bar.PaintedPercent()) << percent;
    }
    b.bar.SetPaintedPercent(37);
    EXPECT_EQ(840 * 37 / 100, b.FilledWidth());
    b.bar.SetRange(0, 100);
    for (int percent : {0, 1, 50, 100}) {
        b.bar.SetPaintedPercent(percent);
        EXPECT_EQ(percent, b.bar.GetPos()) << percent;
    }
}

} // namespace
