// The skin's pictures as the launcher reads them: packed at build time from the PNG
// artwork, drawn from the compiled-in bytes, and refused when the bytes are damaged.
#include <QDir>
#include <QResource>

#include <gtest/gtest.h>

#include <cstring>

#include "AppTestSupport.h"
#include "controls/SkinBitmap.h"
#include "controls/SkinImage.h"

namespace {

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

    auto withWord = [&good](int offset, quint32 value) {
        QByteArray bytes = good;
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    const struct {
        const char* what;
        QByteArray bytes;
    } damaged[] = {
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

} // namespace
