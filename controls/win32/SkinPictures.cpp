#include "controls/win32/SkinPictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "controls/win32/SkinDpi.h"
#include "util/Log.h"

namespace {

const char kMagic[4] = {'V', 'Q', 'S', 'I'};
const char kOutlineMagic[4] = {'V', 'Q', 'S', 'O'};
const std::size_t kHeaderSize = 16;
const std::size_t kOutlineHeaderSize = 8;
const std::size_t kOutlineRectSize = 16;
// The packed pixel formats: 32-bit RGB, and 32-bit ARGB with premultiplied alpha.
const std::uint32_t kFormatRgb32 = 4;
const std::uint32_t kFormatArgb32Premultiplied = 6;
// Far beyond any skin; keeps width * height * 4 within range.
const std::uint32_t kMaxSide = 16384;

bool IsPureWhite(std::uint32_t pixel) {
    return (pixel & 0xFFFFFFu) == 0xFFFFFFu;
}

// The resource's bytes; false when the program carries none of that name.
bool FindResourceBytes(const std::wstring& name, const void*& data, std::size_t& size) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (info == nullptr) return false;
    HGLOBAL loaded = LoadResource(module, info);
    if (loaded == nullptr) return false;
    data = LockResource(loaded);
    size = SizeofResource(module, info);
    return data != nullptr;
}

bool FindPicture(const wchar_t* kind, int id, SkinPixels& picture) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (!FindResourceBytes(std::wstring(kind) + std::to_wstring(id), data, size)) return false;
    return DecodeSkinPixels(data, size, picture);
}

// One region from rectangles that do not overlap; an empty region for none.
HRGN RegionFromRects(const std::vector<RECT>& rects) {
    if (rects.empty()) return CreateRectRgn(0, 0, 0, 0);
    std::vector<unsigned char> buffer(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = static_cast<DWORD>(rects.size());
    data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
    RECT bound = rects.front();
    for (const RECT& r : rects) {
        bound.left = std::min(bound.left, r.left);
        bound.top = std::min(bound.top, r.top);
        bound.right = std::max(bound.right, r.right);
        bound.bottom = std::max(bound.bottom, r.bottom);
    }
    data->rdh.rcBound = bound;
    std::memcpy(data->Buffer, rects.data(), rects.size() * sizeof(RECT));
    return ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data);
}

// The rectangles one pixel high that cover, row by row, the runs of pixels that are
// not pure white.
std::vector<RECT> NonWhiteRuns(const SkinPixels& picture) {
    std::vector<RECT> rects;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.width;
        int x = 0;
        while (x < picture.width) {
            while (x < picture.width && IsPureWhite(row[x])) ++x;
            int start = x;
            while (x < picture.width && !IsPureWhite(row[x])) ++x;
            if (x > start) rects.push_back(RECT{start, y, x, y + 1});
        }
    }
    return rects;
}

// Each edge moved to its scaled place, rounded: neighbouring rectangles stay
// neighbours, and rectangles that did not overlap still do not.
std::vector<RECT> ScaleRects(std::vector<RECT> rects, double scale) {
    if (scale == 1.0) return rects;
    std::vector<RECT> scaled;
    scaled.reserve(rects.size());
    for (const RECT& r : rects) {
        RECT s{ScaleBy(r.left, scale), ScaleBy(r.top, scale), ScaleBy(r.right, scale), ScaleBy(r.bottom, scale)};
        if (s.right > s.left && s.bottom > s.top) scaled.push_back(s);
    }
    return scaled;
}

// The packed outline of a window's skin, all inside the picture; false when there is
// none or it is not sound (a wrong magic or count, a size that does not match it, a
// rectangle that is empty or reaches outside the picture).
bool FindPackedOutline(int id, const SkinPixels& picture, std::vector<RECT>& rects) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (!FindResourceBytes(L"SKIN_OUTLINE_" + std::to_wstring(id), data, size)) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size < kOutlineHeaderSize || std::memcmp(bytes, kOutlineMagic, sizeof kOutlineMagic) != 0) return false;
    std::uint32_t count = 0;
    std::memcpy(&count, bytes + 4, sizeof count);
    if (count > (size - kOutlineHeaderSize) / kOutlineRectSize || size != kOutlineHeaderSize + count * kOutlineRectSize)
        return false;
    rects.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t v[4];
        std::memcpy(v, bytes + kOutlineHeaderSize + i * kOutlineRectSize, sizeof v);
        const auto [x, y, w, h] = v;
        if (w <= 0 || h <= 0 || x < 0 || y < 0 || std::int64_t{x} + w > picture.width ||
            std::int64_t{y} + h > picture.height)
            return false;
        rects.push_back(RECT{x, y, x + w, y + h});
    }
    return true;
}

// Area averaging: each target pixel is the mean of the source area it covers, each
// source pixel weighted by how much of it lies inside. Enlarging keeps every source
// pixel a solid block and blends only the one row or column where two meet, so a
// skin scaled by 1.5 stays as sharp as it can; shrinking loses no detail to aliasing.
struct Weights {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

Weights AreaWeights(int source, int target) {
    Weights w;
    w.first.resize(target);
    w.weights.resize(target);
    const double ratio = static_cast<double>(source) / target;
    for (int t = 0; t < target; ++t) {
        const double begin = t * ratio;
        const double end = std::min<double>(source, (t + 1) * ratio);
        const int first = static_cast<int>(std::floor(begin));
        w.first[t] = first;
        for (int s = first; s < source && s < end; ++s) {
            double cover = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (cover > 0) w.weights[t].push_back(cover / (end - begin));
        }
        if (w.weights[t].empty()) w.weights[t].push_back(1.0);
    }
    return w;
}

void ResamplePixels(const SkinPixels& picture, int width, int height, std::uint32_t* target) {
    if (width == picture.width && height == picture.height) {
        std::memcpy(target, picture.pixels, static_cast<std::size_t>(width) * height * 4);
        return;
    }
    const Weights wx = AreaWeights(picture.width, width);
    const Weights wy = AreaWeights(picture.height, height);
    // Columns first, into four channels per pixel.
    std::vector<float> rows(static_cast<std::size_t>(picture.height) * width * 4);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < wx.weights[x].size(); ++k) {
                const std::uint32_t p = row[wx.first[x] + static_cast<int>(k)];
                for (int c = 0; c < 4; ++c) sum[c] += wx.weights[x][k] * ((p >> (8 * c)) & 0xFF);
            }
            float* out = &rows[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(sum[c]);
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < wy.weights[y].size(); ++k) {
                const float* p = &rows[(static_cast<std::size_t>(wy.first[y] + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c) sum[c] += wy.weights[y][k] * p[c];
            }
            std::uint32_t out = 0;
            for (int c = 0; c < 4; ++c) {
                const long v = std::lround(sum[c]);
                out |= static_cast<std::uint32_t>(std::clamp<long>(v, 0, 255)) << (8 * c);
            }
            target[static_cast<std::size_t>(y) * width + x] = out;
        }
    }
}

// A top-down 32-bit DIB section; bits points at its pixels.
HBITMAP CreateTopDownDib(int width, int height, std::uint32_t*& bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    bits = static_cast<std::uint32_t*>(pixels);
    if (bitmap != nullptr && bits == nullptr) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

} // namespace

bool DecodeSkinPixels(const void* data, std::size_t size, SkinPixels& picture) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (bytes == nullptr || size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
    std::uint32_t header[3];
    std::memcpy(header, bytes + sizeof kMagic, sizeof header);
    const auto [format, width, height] = header;
    if ((format != kFormatRgb32 && format != kFormatArgb32Premultiplied) || width == 0 || height == 0 ||
        width > kMaxSide || height > kMaxSide)
        return false;
    if (size - kHeaderSize != static_cast<std::size_t>(width) * height * 4) return false;
    // The pixels are read in place as 32-bit numbers: resources lie aligned, and one
    // that does not is refused rather than read unaligned.
    if (reinterpret_cast<std::uintptr_t>(bytes + kHeaderSize) % alignof(std::uint32_t) != 0) return false;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.pixels = reinterpret_cast<const std::uint32_t*>(bytes + kHeaderSize);
    return true;
}

SkinPixels FindSkinBitmap(int id) {
    SkinPixels picture;
    if (!FindPicture(L"SKIN_BMP_", id, picture)) {
        VQ_LOG("FindSkinBitmap %d failed", id);
        return SkinPixels();
    }
    return picture;
}

HBITMAP CreateSkinBitmap(int id, double scale) {
    const SkinPixels picture = FindSkinBitmap(id);
    if (picture.pixels == nullptr) return nullptr;
    const int width = std::max(1, ScaleBy(picture.width, scale));
    const int height = std::max(1, ScaleBy(picture.height, scale));
    std::uint32_t* bits = nullptr;
    HBITMAP bitmap = CreateTopDownDib(width, height, bits);
    if (bitmap == nullptr) {
        VQ_LOG("CreateSkinBitmap %d: no bitmap of %dx%d", id, width, height);
        return nullptr;
    }
    ResamplePixels(picture, width, height, bits);
    GdiFlush();
    return bitmap;
}

HRGN OutlineFromPixels(const SkinPixels& picture) {
    if (picture.pixels == nullptr) return nullptr;
    // The rectangle minus the white runs is the union of the runs that are not white.
    return RegionFromRects(NonWhiteRuns(picture));
}

HRGN MaskRegionFromPixels(const SkinPixels& picture) {
    if (picture.pixels == nullptr) return nullptr;
    return RegionFromRects(NonWhiteRuns(picture));
}

HRGN CreateSkinOutline(int id, double scale) {
    const SkinPixels picture = FindSkinBitmap(id);
    if (picture.pixels == nullptr) return nullptr;
    std::vector<RECT> rects;
    if (!FindPackedOutline(id, picture, rects)) rects = NonWhiteRuns(picture);
    return RegionFromRects(ScaleRects(std::move(rects), scale));
}

HRGN RegionFromMask(int id, double scale) {
    const SkinPixels picture = FindSkinBitmap(id);
    if (picture.pixels == nullptr) return nullptr;
    return RegionFromRects(ScaleRects(NonWhiteRuns(picture), scale));
}

HICON CreateSkinIcon(int id, int size) {
    SkinPixels picture;
    if (size <= 0 || !FindPicture(L"SKIN_ICON_", id, picture)) {
        VQ_LOG("CreateSkinIcon %d failed", id);
        return nullptr;
    }
    std::uint32_t* bits = nullptr;
    HBITMAP colour = CreateTopDownDib(size, size, bits);
    if (colour == nullptr) return nullptr;
    ResamplePixels(picture, size, size, bits);
    // An icon's colour bitmap carries straight alpha.
    for (int i = 0; i < size * size; ++i) {
        const std::uint32_t p = bits[i];
        const std::uint32_t a = p >> 24;
        if (a == 0 || a == 255) continue;
        std::uint32_t out = a << 24;
        for (int c = 0; c < 3; ++c) out |= std::min<std::uint32_t>(255, ((p >> (8 * c)) & 0xFF) * 255 / a) << (8 * c);
        bits[i] = out;
    }
    GdiFlush();
    std::vector<unsigned char> zeros(static_cast<std::size_t>((size + 15) / 16 * 2) * size, 0);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, zeros.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    if (mask != nullptr) DeleteObject(mask);
    if (icon == nullptr) VQ_LOG("CreateSkinIcon %d: no icon", id);
    return icon;
}
