#pragma once
// The form the skin's pictures are compiled into: a 16-byte header, then the rows of
// 32-bit pixels, ready to draw. The header holds, as native 32-bit numbers, the magic
// "VQSI", the pixel format (QImage::Format_RGB32 or Format_ARGB32_Premultiplied), the
// width and the height; rows are width * 4 bytes, with no padding.
#include <QByteArray>
#include <QImage>

// The picture in that form; empty for a null picture or another pixel format.
QByteArray EncodeSkinImage(const QImage& image);
// The picture these bytes hold, drawn from the bytes themselves where they are aligned
// for it (they must then outlive the image: compiled-in resources do), copied where
// not; a null image when the bytes are not such a picture (a wrong magic, format or
// size, or a size that does not match the header).
QImage DecodeSkinImage(const uchar* data, qsizetype size);
