#pragma once
// Skin pictures by resource number, as the windows and buttons load them.
#include <QIcon>
#include <QImage>

// The bitmap with this number (res/bmp/<id>.png, compiled in as ":/skin/bmp/<id>.img")
// as a 32-bit RGB image; a null image, with a log line, when there is none.
QImage LoadSkinBitmap(int id);
// The icon with this number (res/icon/<id>.png, compiled in as ":/skin/icon/<id>.img");
// a null icon, with a log line, when there is none.
QIcon LoadSkinIcon(int id);
