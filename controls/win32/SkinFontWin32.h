#pragma once
// The fonts of the skinned windows on Windows.
#include <windows.h>

#include <string>

// The first face of the launcher's list that this system has, else "微软雅黑" (which
// the system then substitutes). Looked up once.
std::wstring SkinFontFace();

// A font whose character cell is cellHeight × scale pixels (a logical font of that
// height), of that weight (400 normal, 700 bold), the face above, the Chinese
// character set and antialiased (ClearType) quality. The caller owns it (DeleteObject).
HFONT CreateSkinFont(int cellHeight, int weight, double scale);
