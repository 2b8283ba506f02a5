// Turns the skin's pictures (res/, PNG files as the artwork is kept) into the form the
// launcher reads at start: pixels ready to draw, so that showing the window decodes
// nothing. Run by the build for every picture of res/skin.qrc.
//
// Usage: vqskinpack <output folder> <res folder> <picture> [<picture>...]
//   each <picture> is a path inside <res folder> ("bmp/130.png"); the output is the
//   same path with ".img" for ".png": a SkinImage header (controls/SkinImage.h) and
//   the rows of 32-bit pixels. Bitmaps are opaque RGB, icons keep their alpha.
//   A picture given as --outline=<picture> is a window's skin: its outline (all but
//   its pure white) is written too, with ".outline" for ".png", so that the window
//   is cut to shape without scanning its skin at start.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cstdio>

#include "controls/SkinImage.h"
#include "controls/SkinRegion.h"

namespace {

const QString kOutlineOption = QStringLiteral("--outline=");

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (bytes.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
        !out.flush()) {
        std::fprintf(stderr, "vqskinpack: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool Pack(const QString& outDir, const QString& resDir, const QString& picture, bool outline) {
    QImage image(resDir + "/" + picture);
    if (image.isNull()) {
        std::fprintf(stderr, "vqskinpack: cannot read %s\n", qPrintable(picture));
        return false;
    }
    const bool icon = picture.startsWith(QStringLiteral("icon/"));
    image = image.convertToFormat(icon ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const QString outBase = outDir + "/" + picture.chopped(4);
    if (!WriteFile(outBase + ".img", EncodeSkinImage(image))) return false;
    return !outline || WriteFile(outBase + ".outline", EncodeSkinOutline(OutlineFromSkin(image)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: vqskinpack <output folder> <res folder> [--outline=]<picture>...\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        QString picture = QString::fromLocal8Bit(argv[i]);
        const bool outline = picture.startsWith(kOutlineOption);
        if (outline) picture.remove(0, kOutlineOption.size());
        if (!picture.endsWith(QStringLiteral(".png"))) {
            std::fprintf(stderr, "vqskinpack: %s is not a PNG picture\n", argv[i]);
            return 1;
        }
        if (!Pack(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), picture, outline)) return 1;
    }
    return 0;
}
