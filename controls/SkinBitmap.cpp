#include "controls/SkinBitmap.h"

#include <QFile>

#include <mutex>

#include "util/Log.h"

// The resources live in this static library; a static library's resource table has
// to be registered by hand before the first lookup.
static void InitSkinResources() {
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(skin); });
}

QImage LoadSkinBitmap(int id) {
    InitSkinResources();
    QString path = QStringLiteral(":/skin/bmp/%1.png").arg(id);
    QImage image(path);
    if (image.isNull()) {
        VQ_LOG("LoadSkinBitmap %d failed", id);
        return QImage();
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

QIcon LoadSkinIcon(int id) {
    InitSkinResources();
    QString path = QStringLiteral(":/skin/icon/%1.png").arg(id);
    if (!QFile::exists(path)) {
        VQ_LOG("LoadSkinIcon %d failed", id);
        return QIcon();
    }
    return QIcon(path);
}
