#pragma once
// The scale of the skinned windows. They are drawn for 96 dots per inch and scaled as
// a whole by the factor of the monitor they are on: every position, size, font and
// picture.
#include <windows.h>

// Asks to be told each monitor's own DPI (per-monitor v2, else per-monitor, else
// system-aware). False when the system refuses every form (wine may): the windows are
// then drawn at the system's scale, never a crash. Call before the first window.
bool MakeProcessPerMonitorDpiAware();

// The window's dots per inch over 96 (1.5 at 144 DPI); 1.0 when unknown (a null
// window, a system without per-window DPI).
double DpiScaleOf(HWND window);

// value × scale, rounded to the nearest pixel.
int ScaleBy(int value, double scale);
