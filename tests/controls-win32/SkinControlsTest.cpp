// The skin's pictures, fonts and scale, the skin button and the skinned progress bar,
// as real windows driven by real input.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TestWindows.h"
#include "controls/win32/SkinButton.h"
#include "controls/win32/SkinDpi.h"
#include "controls/win32/SkinFontWin32.h"
#include "controls/win32/SkinPictures.h"
#include "controls/win32/SkinProgress.h"

namespace {

struct Region {
    HRGN handle;
    explicit Region(HRGN h) : handle(h) {}
    ~Region() {
        if (handle != nullptr) DeleteObject(handle);
    }
    bool Has(int x, int y) const { return PtInRegion(handle, x, y) != FALSE; }
    RECT Box() const {
        RECT box{};
        GetRgnBox(handle, &box);
        return box;
    }
    // The region's rectangles, as the system keeps them.
    std::vector<RECT> Rects() const {
        std::vector<unsigned char> data(GetRegionData(handle, 0, nullptr));
        GetRegionData(handle, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
        const auto* header = reinterpret_cast<const RGNDATA*>(data.data());
        const auto* rects = reinterpret_cast<const RECT*>(header->Buffer);
        return std::vector<RECT>(rects, rects + header->rdh.nCount);
    }
};

std::uint32_t PixelOf(const SkinPixels& p, int x, int y) {
    return p.pixels[y * p.width + x];
}

// The pixels of a DIB section, 0x00RRGGBB.
std::uint32_t DibPixel(HBITMAP bitmap, int x, int y) {
    DIBSECTION dib{};
    GetObjectW(bitmap, sizeof dib, &dib);
    const auto* bits = static_cast<const std::uint32_t*>(dib.dsBm.bmBits);
    return bits[y * dib.dsBm.bmWidth + x] & 0xFFFFFF;
}

} // namespace

TEST(SkinPictures, FindsThePackedBitmapsAndRefusesDamagedOnes) {
    SkinPixels skin = FindSkinBitmap(130);
    ASSERT_NE(skin.pixels, nullptr);
    EXPECT_EQ(skin.width, 1280);
    EXPECT_EQ(skin.height, 720);
    SkinPixels box = FindSkinBitmap(132);
    EXPECT_EQ(box.width, 699);
    EXPECT_EQ(box.height, 294);
    // Too short for its size, not a packed picture, an unknown format, no resource.
    for (int id : {9001, 9004, 9005, 4242}) {
        SkinPixels bad = FindSkinBitmap(id);
        EXPECT_EQ(bad.pixels, nullptr) << id;
        EXPECT_EQ(bad.width, 0) << id;
        EXPECT_EQ(CreateSkinBitmap(id), nullptr) << id;
        EXPECT_EQ(CreateSkinOutline(id), nullptr) << id;
    }
}

TEST(SkinPictures, BitmapIsATopDownDibScaledSharply) {
    const SkinPixels source = FindSkinBitmap(130);
    ASSERT_NE(source.pixels, nullptr);
    HBITMAP plain = CreateSkinBitmap(130);
    HBITMAP scaled = CreateSkinBitmap(130, 1.5);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(scaled, nullptr);
    DIBSECTION dib{};
    ASSERT_NE(GetObjectW(scaled, sizeof dib, &dib), 0);
    EXPECT_EQ(dib.dsBm.bmWidth, 1920);
    EXPECT_EQ(dib.dsBm.bmHeight, 1080);
    EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
    // Top row first: rows near the top and the bottom match the picture's own.
    for (auto [x, y] : {std::pair{0, 0}, {640, 360}, {1279, 719}, {17, 402}})
        EXPECT_EQ(DibPixel(plain, x, y), PixelOf(source, x, y) & 0xFFFFFF) << x << "," << y;
    // Every second source pixel lands whole on one target pixel at 1.5: a sharp filter
    // gives it back unblended (a bilinear one would mix in its neighbours).
    int exact = 0, total = 0;
    for (int y = 100; y < 600; y += 37) {
        for (int x = 100; x < 1200; x += 58) {
            const int sx = x & ~1, sy = y & ~1;
            ++total;
            if (DibPixel(scaled, sx * 3 / 2, sy * 3 / 2) == (PixelOf(source, sx, sy) & 0xFFFFFF)) ++exact;
        }
    }
    EXPECT_EQ(exact, total);
    DeleteObject(plain);
    DeleteObject(scaled);
}

TEST(SkinPictures, OutlineOfTheMainSkinHasHolesWhereItIsWhite) {
    const SkinPixels skin = FindSkinBitmap(130);
    ASSERT_NE(skin.pixels, nullptr);
    ASSERT_EQ(PixelOf(skin, 0, 0) & 0xFFFFFF, 0xFFFFFFu); // a rounded corner
    Region packed(CreateSkinOutline(130));
    Region computed(OutlineFromPixels(skin));
    ASSERT_NE(packed.handle, nullptr);
    EXPECT_TRUE(EqualRgn(packed.handle, computed.handle));
    EXPECT_FALSE(packed.Has(0, 0));
    EXPECT_FALSE(packed.Has(1279, 0));
    EXPECT_TRUE(packed.Has(640, 360));
    EXPECT_TRUE(packed.Has(0, 360));
    RECT box = packed.Box();
    EXPECT_EQ(box.right, 1280);
    EXPECT_EQ(box.bottom, 720);

    Region scaled(CreateSkinOutline(130, 1.5));
    box = scaled.Box();
    EXPECT_EQ(box.right, 1920);
    EXPECT_EQ(box.bottom, 1080);
    EXPECT_FALSE(scaled.Has(0, 0));
    EXPECT_FALSE(scaled.Has(1919, 1079));
    EXPECT_TRUE(scaled.Has(960, 540));
}

TEST(SkinPictures, OutlineAndMaskRegionsFromSmallPictures) {
    // 9002: black, white, black, white over a black row; its packed outline is damaged.
    const RECT expected[] = {{0, 0, 1, 1}, {2, 0, 3, 1}, {0, 1, 4, 2}};
    for (HRGN made : {CreateSkinOutline(9002), RegionFromMask(9002, 1.0)}) {
        Region region(made);
        ASSERT_NE(region.handle, nullptr);
        std::vector<RECT> rects = region.Rects();
        ASSERT_EQ(rects.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(EqualRect(&rects[i], &expected[i])) << i;
        // The white run at the right edge is cut out and nothing spills into row 1.
        EXPECT_FALSE(region.Has(3, 0));
        EXPECT_TRUE(region.Has(3, 1));
    }
    // A sound packed outline is the one taken.
    Region packed(CreateSkinOutline(9003));
    std::vector<RECT> rects = packed.Rects();
    ASSERT_EQ(rects.size(), 1u);
    const RECT one{1, 1, 2, 2};
    EXPECT_TRUE(EqualRect(&rects[0], &one));
    // An all-white mask is an empty region, not a missing one.
    Region white(RegionFromMask(9006, 1.0));
    ASSERT_NE(white.handle, nullptr);
    EXPECT_TRUE(white.Rects().empty());
    // Scaled, each pixel becomes a block.
    Region scaled(RegionFromMask(9002, 2.0));
    EXPECT_TRUE(scaled.Has(1, 1));
    EXPECT_FALSE(scaled.Has(2, 0));
    EXPECT_TRUE(scaled.Has(7, 3));
    EXPECT_FALSE(scaled.Has(7, 1));
}

TEST(SkinPictures, IconAtTheAskedSize) {
    HICON icon = CreateSkinIcon(128, 32);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmHeight, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    EXPECT_EQ(CreateSkinIcon(4242, 32), nullptr);
}

TEST(SkinDpi, ScaleAndAwareness) {
    // Whatever the system answers, asking never fails hard.
    MakeProcessPerMonitorDpiAware();
    EXPECT_EQ(DpiScaleOf(nullptr), 1.0);
    TestWindow window(10, 10, 100, 100);
    const double scale = DpiScaleOf(window.Hwnd());
    EXPECT_GE(scale, 1.0);
    EXPECT_LE(scale, 4.0);
    struct Case {
        int value;
        double scale;
        int expected;
    };
    for (const Case& c :
         {Case{699, 1.5, 1049}, {294, 1.5, 441}, {25, 1.5, 38}, {42, 1.25, 53}, {100, 1.0, 100}, {-3, 1.5, -5}})
        EXPECT_EQ(ScaleBy(c.value, c.scale), c.expected) << c.value << " x " << c.scale;
}

TEST(SkinFont, ChosenFaceDrawsChineseAtTheCellHeight) {
    const std::wstring face = SkinFontFace();
    const std::vector<std::wstring> list = {L"Microsoft JhengHei UI",
                                            L"Microsoft JhengHei",
                                            L"微軟正黑體",
                                            L"Microsoft YaHei",
                                            L"微软雅黑",
                                            L"PMingLiU",
                                            L"MingLiU"};
    EXPECT_NE(std::find(list.begin(), list.end(), face), list.end());
    // The test prefix maps the list's faces: the first of them is found.
    EXPECT_EQ(face, L"Microsoft JhengHei UI");
    HDC dc = CreateCompatibleDC(nullptr);
    for (double scale : {1.0, 1.5}) {
        HFONT font = CreateSkinFont(25, FW_NORMAL, scale);
        ASSERT_NE(font, nullptr);
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        EXPECT_EQ(metrics.tmHeight, ScaleBy(25, scale)) << scale;
        const wchar_t text[] = L"確定退出最小化至工具列當前進度";
        WORD glyphs[16] = {};
        ASSERT_NE(GetGlyphIndicesW(dc, text, 15, glyphs, GGI_MARK_NONEXISTING_GLYPHS), GDI_ERROR);
        for (int i = 0; i < 15; ++i) EXPECT_NE(glyphs[i], 0xFFFF) << "no glyph for character " << i;
        SelectObject(dc, old);
        DeleteObject(font);
    }
    DeleteDC(dc);
}

// ---------------------------------------------------------------------------

namespace {

// The start button's pictures, each state its own: normal 145, pressed 146, hover 143,
// disabled 134, mask 144.
class SkinButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent = std::make_unique<TestWindow>(100, 100, 600, 300);
        ASSERT_TRUE(button.Create(parent->Hwnd(), 400000, 40, 50, 1.0));
        button.SetSkin(145, 146, 143, 134, 144);
        // Away from the button to start with.
        MoveMouseTo(POINT{20, 20});
        Pump(100);
    }
    bool Shows(int id) {
        return PumpUntil([&] { return button.ShownBitmap() == id; }, 2000);
    }
    POINT Inside() { return ScreenPointInside(button.Hwnd()); }
    POINT Outside() {
        RECT rc;
        GetWindowRect(button.Hwnd(), &rc);
        return POINT{rc.right + 60, rc.bottom + 40};
    }

    std::unique_ptr<TestWindow> parent;
    CxSkinButton button;
};

} // namespace

TEST_F(SkinButtonTest, SizedToTheNormalBitmapAndShapedByTheMask) {
    SIZE size = button.NormalSize();
    EXPECT_EQ(size.cx, 247);
    EXPECT_EQ(size.cy, 56);
    RECT rc;
    GetWindowRect(button.Hwnd(), &rc);
    EXPECT_EQ(rc.left - 100, 40);
    EXPECT_EQ(rc.top - 100, 50);
    EXPECT_EQ(rc.right - rc.left, 247);
    EXPECT_EQ(rc.bottom - rc.top, 56);
    // The window's region is the mask's non-white pixels.
    Region window(CreateRectRgn(0, 0, 0, 0));
    ASSERT_NE(GetWindowRgn(button.Hwnd(), window.handle), ERROR);
    Region mask(RegionFromMask(144, 1.0));
    EXPECT_TRUE(EqualRgn(window.handle, mask.handle));
    const SkinPixels pixels = FindSkinBitmap(144);
    ASSERT_NE(pixels.pixels, nullptr);
    const bool cornerWhite = (PixelOf(pixels, 0, 0) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_EQ(window.Has(0, 0), !cornerWhite);
    EXPECT_TRUE(Shows(145));
}

TEST_F(SkinButtonTest, HoverPressDragOffAndBackAndClick) {
    // Hover: the hover picture; leaving: the normal one.
    MoveMouseTo(Inside());
    EXPECT_TRUE(Shows(143));
    EXPECT_TRUE(button.IsHovering());
    MoveMouseTo(Outside());
    EXPECT_TRUE(Shows(145));
    EXPECT_FALSE(button.IsHovering());

    // Pressed while held over it; dragged off it is not; back on it is again.
    MoveMouseTo(Inside());
    EXPECT_TRUE(Shows(143));
    PressLeft();
    EXPECT_TRUE(Shows(146));
    MoveMouseTo(Outside());
    EXPECT_TRUE(Shows(145));
    MoveMouseTo(Inside());
    EXPECT_TRUE(Shows(146));
    // Released outside: no click.
    MoveMouseTo(Outside());
    EXPECT_TRUE(Shows(145));
    ReleaseLeft();
    Pump(200);
    EXPECT_TRUE(parent->Commands().empty());

    // Released over it: one click, with the low 16 bits of its number.
    MoveMouseTo(Inside());
    PressLeft();
    EXPECT_TRUE(Shows(146));
    ReleaseLeft();
    ASSERT_TRUE(PumpUntil([&] { return !parent->Commands().empty(); }));
    Pump(100);
    ASSERT_EQ(parent->Commands().size(), 1u);
    EXPECT_EQ(parent->Commands()[0].wParam, MAKEWPARAM(6784, BN_CLICKED));
    EXPECT_EQ(LOWORD(parent->Commands()[0].wParam), 6784);
    EXPECT_EQ(parent->Commands()[0].lParam, reinterpret_cast<LPARAM>(button.Hwnd()));
    EXPECT_FALSE(button.IsPushed());
}

TEST_F(SkinButtonTest, DisabledShowsItsPictureAndTakesNoClick) {
    button.Enable(false);
    EXPECT_TRUE(Shows(134));
    MoveMouseTo(Inside());
    PressLeft();
    Pump(150);
    ReleaseLeft();
    Pump(200);
    EXPECT_EQ(button.ShownBitmap(), 134);
    EXPECT_TRUE(parent->Commands().empty());
    button.Enable(true);
    EXPECT_TRUE(PumpUntil([&] { return button.ShownBitmap() == 143 || button.ShownBitmap() == 145; }));
}

TEST_F(SkinButtonTest, SpaceClicksTheFocusedButton) {
    SetForegroundWindow(parent->Hwnd());
    SetFocus(button.Hwnd());
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == button.Hwnd(); }));
    TapKey(VK_SPACE);
    ASSERT_TRUE(PumpUntil([&] { return !parent->Commands().empty(); }));
    EXPECT_EQ(parent->Commands()[0].wParam, MAKEWPARAM(6784, BN_CLICKED));
    EXPECT_FALSE(button.IsPushed());
}

TEST_F(SkinButtonTest, WithoutHoverAndDisabledPicturesTheNormalOneShows) {
    button.SetSkin(151, 152, 0, 0, 0);
    EXPECT_EQ(button.NormalSize().cx, 42);
    MoveMouseTo(Inside());
    Pump(200);
    EXPECT_TRUE(Shows(151));
    button.Enable(false);
    EXPECT_TRUE(Shows(151));
    // Without a mask the button is a plain rectangle again.
    Region window(CreateRectRgn(0, 0, 0, 0));
    EXPECT_EQ(GetWindowRgn(button.Hwnd(), window.handle), ERROR);
}

TEST_F(SkinButtonTest, AllWhiteMaskLeavesNothingToClick) {
    // A button of the fixture's size whose mask is all white.
    button.SetSkin(9003, 9003, 0, 0, 9006);
    SetWindowPos(button.Hwnd(), nullptr, 0, 0, 40, 40, SWP_NOMOVE | SWP_NOZORDER);
    Region window(CreateRectRgn(0, 0, 0, 0));
    ASSERT_NE(GetWindowRgn(button.Hwnd(), window.handle), ERROR);
    EXPECT_TRUE(window.Rects().empty());
    RECT rc;
    GetWindowRect(button.Hwnd(), &rc);
    MoveMouseTo(POINT{rc.left + 1, rc.top + 1});
    PressLeft();
    Pump(100);
    ReleaseLeft();
    Pump(200);
    EXPECT_TRUE(parent->Commands().empty());
}

TEST_F(SkinButtonTest, ScaledButtonIsLargerByTheFactor) {
    CxSkinButton large;
    ASSERT_TRUE(large.Create(parent->Hwnd(), 500004, 10, 10, 1.5));
    large.SetSkin(163, 164, 163, 163, 162);
    RECT rc;
    GetWindowRect(large.Hwnd(), &rc);
    EXPECT_EQ(rc.left - 100, 15);
    EXPECT_EQ(rc.right - rc.left, ScaleBy(47, 1.5));
    EXPECT_EQ(rc.bottom - rc.top, ScaleBy(47, 1.5));
}

// ---------------------------------------------------------------------------

namespace {

class SkinProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent = std::make_unique<TestWindow>(0, 0, 900, 100);
        ASSERT_TRUE(bar.Create(parent->Hwnd(), 1002, RECT{33, 45, 33 + 842, 45 + 15}, 1.0));
        tile = CreateSkinBitmap(131);
        ASSERT_NE(tile, nullptr);
        // The bar takes the tile; a copy stays here to compare the painting with.
        HBITMAP mine = CreateSkinBitmap(131);
        ASSERT_EQ(bar.SetBitmap(mine), 0);
        bar.SetRange(1, 100);
        bar.SetPos(1);
    }
    void TearDown() override {
        if (tile != nullptr) DeleteObject(tile);
    }
    // The bar as it paints now, 0x00RRGGBB, one row through its middle.
    std::vector<std::uint32_t> PaintedRow() {
        RECT rc;
        GetClientRect(bar.Hwnd(), &rc);
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), rc.right, -rc.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, target);
        SendMessageW(bar.Hwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        GdiFlush();
        std::vector<std::uint32_t> row(rc.right);
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        for (int x = 0; x < rc.right; ++x) row[x] = pixels[(rc.bottom / 2) * rc.right + x] & 0xFFFFFF;
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(target);
        return row;
    }

    std::unique_ptr<TestWindow> parent;
    CProgressCtrlST bar;
    HBITMAP tile = nullptr;
};

} // namespace

TEST_F(SkinProgressTest, FillFollowsThePercentageWithItsLowerBoundQuirk) {
    // The inner width is 840; the painted share adds the lower bound to the position.
    struct Case {
        int pos;
        int percent;
        int filled;
    };
    const Case cases[] = {
        {1, 2, 16},     // (1 + 1) × 100 / 99
        {50, 51, 428},  // (1 + 50) × 100 / 99
        {100, 102, 839} // past the end: one pixel before it
    };
    const std::uint32_t dark = 0x3E3C3A;
    const int top = 7 - 1; // the middle row, in the tile's rows from the inner top
    for (const Case& c : cases) {
        bar.SetPos(c.pos);
        EXPECT_EQ(bar.GetPos(), c.pos);
        EXPECT_EQ(bar.PaintedPercent(), c.percent) << c.pos;
        EXPECT_EQ(bar.FilledWidth(), c.filled) << c.pos;
        std::vector<std::uint32_t> row = PaintedRow();
        ASSERT_EQ(row.size(), 842u);
        EXPECT_EQ(row[0], dark);
        EXPECT_EQ(row[841], dark);
        // The filled part shows the tiles from the inner left edge; after it, the dark.
        for (int x : {1, c.filled / 2, c.filled})
            EXPECT_EQ(row[x], DibPixel(tile, (x - 1) % 12, top % 13)) << c.pos << " at " << x;
        EXPECT_EQ(row[c.filled + 1], dark) << c.pos;
    }
}

TEST_F(SkinProgressTest, StepAndClamping) {
    bar.SetPos(40);
    const int filled = bar.FilledWidth();
    bar.StepIt(); // the step is still 0
    EXPECT_EQ(bar.GetPos(), 40);
    EXPECT_EQ(bar.FilledWidth(), filled);
    bar.SetStep(1);
    bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 41);
    bar.SetPos(500);
    EXPECT_EQ(bar.GetPos(), 100);
    bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 100);
    bar.SetPos(-5);
    EXPECT_EQ(bar.GetPos(), 1);
    // The system control is kept in step.
    EXPECT_EQ(SendMessageW(bar.Hwnd(), PBM_GETPOS, 0, 0), 1);
    bar.SetPos(77);
    EXPECT_EQ(SendMessageW(bar.Hwnd(), PBM_GETPOS, 0, 0), 77);
}

TEST_F(SkinProgressTest, UnreadableBitmapIsRefusedAndTheSystemBarPaints) {
    EXPECT_EQ(bar.SetBitmap(reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(0x1234))), 1);
    EXPECT_EQ(bar.SetBitmap(nullptr), 0);
    bar.SetPos(50);
    // No longer the skinned painting: the dark fill is gone from the edge.
    std::vector<std::uint32_t> row = PaintedRow();
    EXPECT_NE(row[0], 0x3E3C3Au);
}
