#include "controls/SkinFont.h"

#include <QFontMetrics>

namespace {
const char* const kSkinFace = "微软雅黑";
}

void InstallSkinFontSubstitution() {
    QFont::insertSubstitution(QString::fromUtf8(kSkinFace), QStringLiteral("WenQuanYi Micro Hei"));
}

QFont MakeSkinFont(int cellHeight, int weight) {
    QFont font(QString::fromUtf8(kSkinFace));
    font.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
    font.setPixelSize(cellHeight);
    // A pixel size is the em; shrink it so that ascent plus descent is the cell height.
    QFontMetrics metrics(font);
    int cell = metrics.ascent() + metrics.descent();
    if (cell > cellHeight && cell > 0) {
        font.setPixelSize(qMax(1, cellHeight * cellHeight / cell));
    }
    return font;
}
