// The skin's pictures as the launcher reads them: packed at build time from the PNG
// artwork, drawn from the compiled-in bytes, and refused when the bytes are damaged.
#include <QDir>
#include <QResource>

#include <gtest/gtest.h>

#include <cstring>

#include "AppTestSupport.h"
#include "controls/SkinBitmap.h"
#include "controls/SkinImage.h"
#include "controls/SkinRegion.h"

namespace {

// The bytes with the 32-bit word at offset replaced: a damaged header or record.
QByteArray WithWord(const QByteArray& good, int offset, quint32 value) {
    QByteArray bytes = good;
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

struct Damaged {
    const char* what;
    QByteArray bytes;
};

TEST(SkinImage, EveryBitmapIsTheArtworkDrawnFromTheLauncherItself) {
    const QStringList pngs = QDir(QStringLiteral(VQ_SOURCE_DIR "/res/bmp")).entryList({"*.png"}, QDir::Files);
    ASSERT_GT(pngs.size(), 30);
    for (const QString& png : pngs) {
        const int id = png.chopped(4).toInt();
        SCOPED_TRACE(id);
        QImage image = LoadSkinBitmap(id);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(QImage::Format_RGB32, image.format());
        EXPECT_EQ(SourceBitmap(id), image);
        // No decoding and no copy: the pixels are the resource's own.
        QResource resource(QStringLiteral(":/skin/bmp/%1.img").arg(id));
        EXPECT_EQ(resource.data() + 16, image.constBits());
    }
}

TEST(SkinImage, TheIconKeepsItsTransparency) {
    QImage source(QStringLiteral(VQ_SOURCE_DIR "/res/icon/128.png"));
    QIcon icon = LoadSkinIcon(128);
    ASSERT_FALSE(icon.isNull());
    QImage shown = icon.pixmap(source.size()).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(source.convertToFormat(QImage::Format_ARGB32), shown);
}

TEST(SkinImage, DamagedBytesAreRefusedAndUnalignedOnesCopied) {
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    picture.setPixel(2, 1, qRgb(200, 100, 0));
    const QByteArray good = EncodeSkinImage(picture);
    ASSERT_EQ(16 + 3 * 2 * 4, good.size());
    auto decode = [](const QByteArray& bytes) {
        return DecodeSkinImage(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
    };
    EXPECT_EQ(picture, decode(good));

    auto withWord = [&good](int offset, quint32 value) { return WithWord(good, offset, quint32(value)); };
    const Damaged damaged[] = {
        {"empty", QByteArray()},
        {"header only", good.left(16)},
        {"one byte short", good.chopped(1)},
        {"one byte more", good + 'x'},
        {"another magic", withWord(0, 0x49535158)},
        {"another pixel format", withWord(4, QImage::Format_RGB888)},
        {"no width", withWord(8, 0)},
        {"no height", withWord(12, 0)},
        // 65536 * 65536 * 4 wraps to 0 in 32 bits: the sides' limit refuses it first.
        {"sides past the limit", withWord(12, 65536)},
    };
    for (const auto& c : damaged) EXPECT_TRUE(decode(c.bytes).isNull()) << c.what;
    EXPECT_TRUE(DecodeSkinImage(nullptr, 40).isNull());
    EXPECT_TRUE(EncodeSkinImage(QImage()).isEmpty());
    EXPECT_TRUE(EncodeSkinImage(picture.convertToFormat(QImage::Format_RGB888)).isEmpty());

    // Bytes at an odd address: the image is a copy with the same pixels.
    QByteArray shifted = ' ' + good;
    const auto* unaligned = reinterpret_cast<const uchar*>(shifted.constData()) + 1;
    QImage copy = DecodeSkinImage(unaligned, good.size());
    EXPECT_EQ(picture, copy);
    EXPECT_NE(unaligned + 16, copy.constBits());
}

// The windows' skins carry their outlines, packed by the build, and they are the very
// outlines a scan of the skin finds; a bitmap without one gets the scan.
TEST(SkinOutline, PackedOutlinesAreTheScannedOnes) {
    for (int id : {130, 132}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(QResource(QStringLiteral(":/skin/bmp/%1.outline").arg(id)).isValid()) << "no packed outline";
        const QImage skin = LoadSkinBitmap(id);
        const QRegion scanned = OutlineFromSkin(skin);
        EXPECT_GT(scanned.rectCount(), 1) << "a skin without white says nothing";
        EXPECT_TRUE(LoadSkinOutline(id, skin).xored(scanned).isEmpty());
    }
    EXPECT_FALSE(QResource(QStringLiteral(":/skin/bmp/145.outline")).isValid());
    QImage button = LoadSkinBitmap(145);
    EXPECT_TRUE(LoadSkinOutline(145, button).xored(OutlineFromSkin(button)).isEmpty());
    EXPECT_TRUE(LoadSkinOutline(130, QImage()).isEmpty());
}

TEST(SkinOutline, DamagedBytesAreRefused) {
    const QRect bounds(0, 0, 40, 30);
    QRegion outline(bounds);
    outline -= QRect(0, 0, 5, 1);
    outline -= QRect(30, 29, 10, 1);
    const QByteArray good = EncodeSkinOutline(outline);
    ASSERT_EQ(8 + 16 * outline.rectCount(), good.size());
    auto decode = [&bounds](const QByteArray& bytes, QRegion& region) {
        return DecodeSkinOutline(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), bounds, region);
    };
    QRegion decoded;
    ASSERT_TRUE(decode(good, decoded));
    EXPECT_TRUE(decoded.xored(outline).isEmpty());

    auto withWord = [&good](int offset, qint32 value) { return WithWord(good, offset, quint32(value)); };
    const Damaged damaged[] = {
        {"empty", QByteArray()},
        {"another magic", withWord(0, 0x4f535158)},
        {"one byte short", good.chopped(1)},
        {"one byte more", good + 'x'},
        {"a count too high", withWord(4, outline.rectCount() + 1)},
        {"a count that wraps", withWord(4, -1)},
        {"no width", withWord(16, 0)},
        {"a negative height", withWord(20, -3)},
        {"left of the bounds", withWord(8, -1)},
        {"past the right edge", withWord(16, 41)},
        {"a far end past the 32-bit range", withWord(16, 0x7fffffff)},
        {"below the bottom", withWord(12, 30)},
    };
    for (const auto& c : damaged) {
        QRegion region(1, 1, 1, 1);
        EXPECT_FALSE(decode(c.bytes, region)) << c.what;
        EXPECT_EQ(QRegion(1, 1, 1, 1), region) << c.what;
    }
    EXPECT_FALSE(DecodeSkinOutline(nullptr, 8, bounds, decoded));
}

} // namespace
