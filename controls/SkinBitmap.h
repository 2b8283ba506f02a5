#pragma once
// Skin pictures by resource number, as the windows and buttons load them.
#include <QIcon>
#include <QImage>
#include <QRegion>

// The bitmap with this number (res/bmp/<id>.png, compiled in as ":/skin/bmp/<id>.img")
// as a 32-bit RGB image; a null image, with a log line, when there is none.
QImage LoadSkinBitmap(int id);
// The outline of the window whose skin is the bitmap with this number, given as skin:
// all but its pure white pixels (OutlineFromSkin). Packed with the skin by the build
// where the bitmap is a window's (":/skin/bmp/<id>.outline"), so the skin's pixels
// are not scanned at start; computed from skin where there is no sound packed one.
QRegion LoadSkinOutline(int id, const QImage& skin);
// The icon with this number (res/icon/<id>.png, compiled in as ":/skin/icon/<id>.img");
// a null icon, with a log line, when there is none.
QIcon LoadSkinIcon(int id);
