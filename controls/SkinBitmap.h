#pragma once
// Skin pictures by resource number, as the windows and buttons load them.
#include <QIcon>
#include <QImage>

// The bitmap with this number (":/skin/bmp/<id>.png") as a 32-bit RGB image; a null
// image, with a log line, when there is none.
QImage LoadSkinBitmap(int id);
// The icon with this number (":/skin/icon/<id>.png"); a null icon, with a log line,
// when there is none.
QIcon LoadSkinIcon(int id);
