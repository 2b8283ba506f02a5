#include "controls/SkinBitmap.h"

#include <QPixmap>
#include <QResource>

#include <mutex>

#include "controls/SkinImage.h"
#include "controls/SkinRegion.h"
#include "controls/SkinResources.h"
#include "util/Log.h"

// Where they come from is the linked program's choice (SkinResources.h); they are
// made readable before the first lookup.
static void InitSkinResources() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterSkinResources(); });
}

// The pictures are compiled in uncompressed (the build packs them, tools/skinpack):
// the image draws straight from the launcher's own memory, with no decoding and no
// image plugin.
static QImage LoadSkinImage(const QString& path) {
    InitSkinResources();
    QResource resource(path);
    if (!resource.isValid()) return QImage();
    if (resource.compressionAlgorithm() == QResource::NoCompression)
        return DecodeSkinImage(resource.data(), resource.size());
    const QByteArray bytes = resource.uncompressedData();
    return DecodeSkinImage(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size()).copy();
}

QImage LoadSkinBitmap(int id) {
    QImage image = LoadSkinImage(QStringLiteral(":/skin/bmp/%1.img").arg(id));
    if (image.isNull()) {
        VQ_LOG("LoadSkinBitmap %d failed", id);
        return QImage();
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

QRegion LoadSkinOutline(int id, const QImage& skin) {
    InitSkinResources();
    QResource resource(QStringLiteral(":/skin/bmp/%1.outline").arg(id));
    QRegion outline;
    if (!skin.isNull() && resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression &&
        DecodeSkinOutline(resource.data(), resource.size(), skin.rect(), outline))
        return outline;
    return OutlineFromSkin(skin);
}

QIcon LoadSkinIcon(int id) {
    QImage image = LoadSkinImage(QStringLiteral(":/skin/icon/%1.img").arg(id));
    if (image.isNull()) {
        VQ_LOG("LoadSkinIcon %d failed", id);
        return QIcon();
    }
    return QIcon(QPixmap::fromImage(image));
}
