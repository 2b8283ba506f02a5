#pragma once
// Fonts of the skinned windows: the face "微软雅黑", sized like a logical font whose
// height is the character cell (ascent plus descent) in pixels.
#include <QFont>

// weight: 400 normal, 700 bold.
QFont MakeSkinFont(int cellHeight, int weight);

// Maps the face "微软雅黑", which Linux lacks, to WenQuanYi Micro Hei. Called once at
// start-up, before the first window.
void InstallSkinFontSubstitution();
