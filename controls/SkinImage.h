#pragma once
// The form the skin's pictures are compiled into: a 16-byte header, then the rows of
// 32-bit pixels, ready to draw. The header holds, as native 32-bit numbers, the magic
// "VQSI", the pixel format (QImage::Format_RGB32 or Format_ARGB32_Premultiplied), the
// width and the height; rows are width * 4 bytes, with no padding.
//
// A window's skin also comes with its outline, packed by the build beside the pixels:
// the magic "VQSO", the number of rectangles, then each rectangle as x, y, width and
// height, all native 32-bit numbers.
#include <QByteArray>
#include <QImage>
#include <QRegion>

// The picture in that form; empty for a null picture or another pixel format.
QByteArray EncodeSkinImage(const QImage& image);
// The picture these bytes hold, drawn from the bytes themselves where they are aligned
// for it (they must then outlive the image: compiled-in resources do), copied where
// not; a null image when the bytes are not such a picture (a wrong magic, format or
// size, or a size that does not match the header).
QImage DecodeSkinImage(const uchar* data, qsizetype size);

// The outline in that form.
QByteArray EncodeSkinOutline(const QRegion& outline);
// The outline these bytes hold, all inside bounds; false when the bytes are not such
// an outline (a wrong magic or count, a size that does not match it, a rectangle that
// is empty or reaches outside bounds).
bool DecodeSkinOutline(const uchar* data, qsizetype size, const QRect& bounds, QRegion& outline);
