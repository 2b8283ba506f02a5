#pragma once
// The skin's pictures on Windows: the bitmaps, window outlines and icons that the
// build packs (controls/SkinImage.h describes the form) and embeds in every program
// that links vqskinwin32, as RCDATA resources "SKIN_BMP_<id>", "SKIN_OUTLINE_<id>"
// and "SKIN_ICON_<id>".
#include <windows.h>

#include <cstddef>
#include <cstdint>

// A packed picture as it lies in the program's resources: rows of 32-bit pixels
// 0xAARRGGBB, top row first, with no padding (the memory of a top-down 32-bit DIB).
struct SkinPixels {
    int width = 0;
    int height = 0;
    const std::uint32_t* pixels = nullptr;
};

// The bitmap with this number; all null, with one log line, when there is none or its
// resource is not a sound picture (wrong magic, format or size).
SkinPixels FindSkinBitmap(int id);

// A 32-bit top-down DIB section of the bitmap, scaled by scale (each side rounded)
// with an area-averaging filter, so that a scaled skin stays sharp; null, with a log
// line, when there is no such bitmap. The caller owns it (DeleteObject).
HBITMAP CreateSkinBitmap(int id, double scale = 1.0);

// The outline of the window whose skin is this bitmap: the rectangle of the (scaled)
// picture minus every run of pure white pixels. The packed outline where there is a
// sound one, else computed from the pixels. Null when there is no such bitmap. The
// caller owns it (DeleteObject), unless it hands it to SetWindowRgn.
HRGN CreateSkinOutline(int id, double scale = 1.0);

// A button's shape from its mask bitmap: the union of the one-pixel-high runs of
// pixels that are not pure white, row by row (scaled). An all-white mask gives an
// empty region; a missing bitmap gives null. The caller owns it.
HRGN RegionFromMask(int id, double scale);

// The icon with this number at size × size pixels; null, with a log line, when there
// is none. The caller owns it (DestroyIcon).
HICON CreateSkinIcon(int id, int size);

// The same readers over pixels given by the caller (tests, and pictures that are not
// resources): the outline and the mask region of one picture, unscaled.
HRGN OutlineFromPixels(const SkinPixels& picture);
HRGN MaskRegionFromPixels(const SkinPixels& picture);
// Whether these bytes are a sound packed picture; fills picture from them (pointing
// into data) when they are.
bool DecodeSkinPixels(const void* data, std::size_t size, SkinPixels& picture);
