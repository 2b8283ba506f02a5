#include "controls/SkinImage.h"

#include <cstdint>
#include <cstring>

namespace {

const char kMagic[4] = {'V', 'Q', 'S', 'I'};
const qsizetype kHeaderSize = 16;
// Far beyond any skin; keeps width * height * 4 within range.
const std::uint32_t kMaxSide = 16384;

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
    std::memcpy(header, data + sizeof kMagic, sizeof header);
    const auto [format, width, height] = header;
    if (!IsSkinFormat(format) || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return QImage();
    const qsizetype rowBytes = qsizetype(width) * 4;
    if (size - kHeaderSize != rowBytes * qsizetype(height)) return QImage();
    const uchar* pixels = data + kHeaderSize;
    QImage image(pixels, int(width), int(height), rowBytes, static_cast<QImage::Format>(format));
    // QImage draws from 32-bit aligned rows only; elsewhere it gets a copy of its own.
    if (reinterpret_cast<std::uintptr_t>(pixels) % 4 != 0) return image.copy();
    return image;
}
