#include "controls/win32/SkinFontWin32.h"

#include <algorithm>
#include <set>

#include "controls/win32/SkinDpi.h"

namespace {

// In the order they are preferred: the Traditional Chinese faces first (the texts are
// Traditional Chinese), then the Simplified and the older bitmap-era ones.
const wchar_t* const kFaces[] = {
    L"Microsoft JhengHei UI",
    L"Microsoft JhengHei",
    L"微軟正黑體",
    L"Microsoft YaHei",
    L"微软雅黑",
    L"PMingLiU",
    L"MingLiU",
};
const wchar_t kFallbackFace[] = L"微软雅黑";

int CALLBACK CollectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
    reinterpret_cast<std::set<std::wstring>*>(param)->insert(font->lfFaceName);
    return 1;
}

std::wstring ChooseFace() {
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) return kFallbackFace;
    std::set<std::wstring> faces;
    for (const wchar_t* face : kFaces) {
        LOGFONTW query{};
        query.lfCharSet = DEFAULT_CHARSET;
        wcsncpy(query.lfFaceName, face, LF_FACESIZE - 1);
        EnumFontFamiliesExW(dc, &query, CollectFace, reinterpret_cast<LPARAM>(&faces), 0);
        if (faces.count(face) != 0) {
            ReleaseDC(nullptr, dc);
            return face;
        }
    }
    ReleaseDC(nullptr, dc);
    return kFallbackFace;
}

} // namespace

std::wstring SkinFontFace() {
    static const std::wstring face = ChooseFace();
    return face;
}

HFONT CreateSkinFont(int cellHeight, int weight, double scale) {
    LOGFONTW font{};
    // Positive: the height of the character cell, as the skin's sizes are given.
    font.lfHeight = std::max(1, ScaleBy(cellHeight, scale));
    font.lfWeight = weight;
    font.lfCharSet = CHINESEBIG5_CHARSET;
    font.lfOutPrecision = OUT_TT_PRECIS;
    font.lfQuality = CLEARTYPE_QUALITY;
    const std::wstring face = SkinFontFace();
    wcsncpy(font.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}
