/*
 * Turns pictures and window outlines into flat blocks of bytes and back. The encoders write a
 * magic, then native 32-bit numbers, then the rows or rectangles; the decoders check the magic,
 * the numbers and the exact total size before they use what follows. A decoded picture may still
 * point into the caller's bytes, while a decoded outline holds its own data. The numbers are not
 * converted, so both sides must run with the same byte order.
 */
#include "controls/SkinImage.h"

#include <cstdint>
#include <cstring>

namespace {

const char kMagic[4] = {'V', 'Q', 'S', 'I'};
const char kOutlineMagic[4] = {'V', 'Q', 'S', 'O'};
const qsizetype kOutlineHeaderSize = 8;
const qsizetype kOutlineRectSize = 16;
const qsizetype kHeaderSize = 16;
// Far beyond any skin; keeps width * height * 4 within range.
const std::uint32_t kMaxSide = 16384;

// Both formats take 4 bytes a pixel, which the row sizes below rely on.
bool IsSkinFormat(std::uint32_t format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

QByteArray EncodeSkinImage(const QImage& image) {
    if (image.isNull() || !IsSkinFormat(image.format())) return QByteArray();
    const std::uint32_t header[3] = {static_cast<std::uint32_t>(image.format()),
                                     static_cast<std::uint32_t>(image.width()),
                                     static_cast<std::uint32_t>(image.height())};
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    QByteArray bytes;
    bytes.reserve(kHeaderSize + rowBytes * image.height());
    bytes.append(kMagic, sizeof kMagic);
    bytes.append(reinterpret_cast<const char*>(header), sizeof header);
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes);
    return bytes;
}

QImage DecodeSkinImage(const uchar* data, qsizetype size) {
    if (data == nullptr || size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) return QImage();
    std::uint32_t header[3];
    // Copied out, since the bytes may start at an address not aligned for 32-bit reads.
    std::memcpy(header, data + sizeof kMagic, sizeof header);
    const auto [format, width, height] = header;
    if (!IsSkinFormat(format) || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return QImage();
    const qsizetype rowBytes = qsizetype(width) * 4;
    // The size must match exactly: a 2 by 3 picture needs 24 bytes after the header, 40 in all.
    if (size - kHeaderSize != rowBytes * qsizetype(height)) return QImage();
    const uchar* pixels = data + kHeaderSize;
    QImage image(pixels, int(width), int(height), rowBytes, static_cast<QImage::Format>(format));
    // QImage draws from 32-bit aligned rows only; elsewhere it gets a copy of its own.
    if (reinterpret_cast<std::uintptr_t>(pixels) % 4 != 0) return image.copy();
    return image;
}

QByteArray EncodeSkinOutline(const QRegion& outline) {
    QByteArray bytes(kOutlineMagic, sizeof kOutlineMagic);
    const auto count = static_cast<std::uint32_t>(outline.rectCount());
    bytes.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (const QRect& rect : outline) {
        const std::int32_t values[4] = {rect.x(), rect.y(), rect.width(), rect.height()};
        bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    }
    return bytes;
}

bool DecodeSkinOutline(const uchar* data, qsizetype size, const QRect& bounds, QRegion& outline) {
    if (data == nullptr || size < kOutlineHeaderSize || std::memcmp(data, kOutlineMagic, sizeof kOutlineMagic) != 0)
        return false;
    std::uint32_t count = 0;
    std::memcpy(&count, data + sizeof kOutlineMagic, sizeof count);
    // The division bounds the count before it is multiplied; the second test refuses leftover
    // bytes. With 41 bytes, 33 / 16 allows a count of 2, but 2 rectangles need exactly 40, so the
    // block is refused.
    if (count > (size - kOutlineHeaderSize) / kOutlineRectSize ||
        size != kOutlineHeaderSize + qsizetype(count) * kOutlineRectSize)
        return false;
    QRegion region;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t values[4];
        std::memcpy(values, data + kOutlineHeaderSize + qsizetype(i) * kOutlineRectSize, sizeof values);
        const auto [x, y, width, height] = values;
        // In 64 bits: far ends past the 32-bit range must be refused, not wrapped.
        if (width <= 0 || height <= 0 || x < bounds.x() || y < bounds.y() ||
            std::int64_t{x} + width > std::int64_t{bounds.x()} + bounds.width() ||
            std::int64_t{y} + height > std::int64_t{bounds.y()} + bounds.height())
            return false;
        region += QRect(x, y, width, height);
    }
    // Set only once all rectangles have passed, so a refused block leaves the caller's region as
    // it was. A count of 0 succeeds with an empty region.
    outline = region;
    return true;
}
