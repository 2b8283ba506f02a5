#include "controls/SkinRegion.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool IsPureWhite(QRgb pixel) {
    return (pixel & 0xFFFFFF) == 0xFFFFFF;
}

// Whether the row holds a pure white pixel. Most rows of a skin hold none and are one
// run, and the window's skin is scanned before its window is shown, so the test takes
// two pixels at a time: in each 32-bit half of ~(pair | alpha bytes) a white pixel is
// zero and any other pixel is below 2^24, so subtracting one from each half sets the
// half's top bit only where it was zero. (A borrow out of a zero half may flag the
// half above it as well, which changes nothing when the question is whether any is.)
bool RowHasWhite(const QRgb* row, int width) {
    constexpr std::uint64_t kAlpha = 0xFF000000FF000000ull;
    constexpr std::uint64_t kOnes = 0x0000000100000001ull;
    constexpr std::uint64_t kTops = 0x8000000080000000ull;
    std::uint64_t found = 0;
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        std::uint64_t pair;
        std::memcpy(&pair, row + x, sizeof pair);
        found |= (~(pair | kAlpha) - kOnes) & kTops;
    }
    if (found != 0) return true;
    return x < width && IsPureWhite(row[x]);
}

// Rectangles one pixel high, row by row and left to right: the y-x banded order that
// QRegion::setRects takes without sorting.
QRegion RunsToRegion(const QImage& image, bool white) {
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    std::vector<QRect> rects;
    const int width = img.width();
    const int height = img.height();
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        if (!RowHasWhite(row, width)) {
            if (!white) rects.emplace_back(0, y, width, 1);
            continue;
        }
        int x = 0;
        while (x < width) {
            while (x < width && IsPureWhite(row[x]) != white) ++x;
            int start = x;
            while (x < width && IsPureWhite(row[x]) == white) ++x;
            if (x > start) rects.emplace_back(start, y, x - start, 1);
        }
    }
    QRegion region;
    if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

} // namespace

QRegion RegionFromMask(const QImage& mask) {
    if (mask.isNull()) return QRegion();
    return RunsToRegion(mask, false);
}

QRegion OutlineFromSkin(const QImage& skin) {
    if (skin.isNull()) return QRegion();
    QRegion outline(0, 0, skin.width(), skin.height());
    return outline.xored(RunsToRegion(skin, true));
}
