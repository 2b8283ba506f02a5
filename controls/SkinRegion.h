#pragma once
// Shapes cut from skin pictures, where pure white (255, 255, 255) means "not there".
#include <QImage>
#include <QRegion>

// The union of the one-pixel-high runs of pixels that are not pure white, row by
// row; each run ends at the first white pixel after it or at the end of its row.
QRegion RegionFromMask(const QImage& mask);

// The rectangle of the picture's size with every run of pure white pixels removed
// (combined by exclusive-or); a run that reaches the right edge is closed there.
QRegion OutlineFromSkin(const QImage& skin);
