#pragma once
// One line of text fitted to a width, as the window's labels paint it.
#include <windows.h>

#include <string>

// The text itself when it is no wider than width in the font selected into dc; else
// its start and its end joined by an ellipsis (U+2026), as many characters of each as
// fit, so that both what is happening and a file name's last part stay readable.
std::wstring ElideTextMiddle(HDC dc, const std::wstring& text, int width);
