#include "controls/SkinRegion.h"

#include <vector>

namespace {

bool IsPureWhite(QRgb pixel) {
    return (pixel & 0xFFFFFF) == 0xFFFFFF;
}

// Rectangles one pixel high, row by row and left to right: the y-x banded order that
// QRegion::setRects takes without sorting.
QRegion RunsToRegion(const QImage& image, bool white) {
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    std::vector<QRect> rects;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int x = 0;
        while (x < img.width()) {
            while (x < img.width() && IsPureWhite(row[x]) != white) ++x;
            int start = x;
            while (x < img.width() && IsPureWhite(row[x]) == white) ++x;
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
