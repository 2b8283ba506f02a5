#include "controls/SkinRegion.h"

#include <vector>

namespace {

bool IsPureWhite(QRgb pixel) {
    return (pixel & 0xFFFFFF) == 0xFFFFFF;
}

// Whether the row holds a pure white pixel, without a branch per pixel: most rows of a
// skin hold none and are one run.
bool RowHasWhite(const QRgb* row, int width) {
    bool any = false;
    for (int x = 0; x < width; ++x) any |= IsPureWhite(row[x]);
    return any;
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
