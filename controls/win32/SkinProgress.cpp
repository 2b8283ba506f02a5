#include "controls/win32/SkinProgress.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>

#include "controls/win32/SkinDpi.h"

namespace {

const UINT_PTR kSubclassId = 1;
const COLORREF kBackground = RGB(62, 60, 58);

} // namespace

CProgressCtrlST::~CProgressCtrlST() {
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        RemoveWindowSubclass(m_hWnd, &CProgressCtrlST::SubclassProc, kSubclassId);
        DestroyWindow(m_hWnd);
    }
    if (m_bmpTile != nullptr) DeleteObject(m_bmpTile);
}

bool CProgressCtrlST::Create(HWND parent, int controlId, RECT rect, double scale) {
    if (m_hWnd != nullptr) return false;
    INITCOMMONCONTROLSEX init{sizeof init, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&init);
    const int x = ScaleBy(rect.left, scale), y = ScaleBy(rect.top, scale);
    m_hWnd =
        CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, x, y, ScaleBy(rect.right, scale) - x,
                        ScaleBy(rect.bottom, scale) - y, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), GetModuleHandleW(nullptr), nullptr);
    if (m_hWnd == nullptr) return false;
    SetWindowSubclass(m_hWnd, &CProgressCtrlST::SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    SendMessageW(m_hWnd, PBM_SETRANGE32, m_nLower, m_nUpper);
    SendMessageW(m_hWnd, PBM_SETPOS, m_nPos, 0);
    return true;
}

int CProgressCtrlST::SetBitmap(HBITMAP bitmap) {
    if (m_bmpTile != nullptr) DeleteObject(m_bmpTile);
    m_bmpTile = nullptr;
    m_nTileWidth = m_nTileHeight = 0;
    int result = 0;
    if (bitmap != nullptr) {
        BITMAP info{};
        if (GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) {
            DeleteObject(bitmap);
            result = 1;
        } else {
            m_bmpTile = bitmap;
            m_nTileWidth = info.bmWidth;
            m_nTileHeight = info.bmHeight;
        }
    }
    if (m_hWnd != nullptr) InvalidateRect(m_hWnd, nullptr, TRUE);
    return result;
}

void CProgressCtrlST::SetRange(int lower, int upper) {
    m_nLower = lower;
    m_nUpper = upper;
    m_nRange = std::abs(upper - lower);
    if (m_nRange == 0) m_nRange = 1;
    if (m_hWnd == nullptr) return;
    SendMessageW(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CProgressCtrlST::SetPos(int pos) {
    if (pos < m_nLower) pos = m_nLower;
    if (pos > m_nUpper) pos = m_nUpper;
    m_nPos = pos;
    if (m_hWnd == nullptr) return;
    SendMessageW(m_hWnd, PBM_SETPOS, pos, 0);
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CProgressCtrlST::StepIt() {
    m_nPos += m_nStep;
    if (m_nPos > m_nUpper) m_nPos = m_nUpper;
    if (m_hWnd == nullptr) return;
    SendMessageW(m_hWnd, PBM_SETSTEP, m_nStep, 0);
    SendMessageW(m_hWnd, PBM_STEPIT, 0, 0);
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

int CProgressCtrlST::PaintedPercent() const {
    // The sum, not the position less the lower bound: it is what the bar paints.
    return static_cast<int>((std::abs(m_nLower) + m_nPos) * (100.0 / m_nRange));
}

RECT CProgressCtrlST::InnerRect() const {
    RECT rc{0, 0, 0, 0};
    if (m_hWnd == nullptr) return rc;
    GetClientRect(m_hWnd, &rc);
    if (GetWindowLongW(m_hWnd, GWL_STYLE) & WS_BORDER) InflateRect(&rc, -1, -1);
    InflateRect(&rc, -1, -1);
    return rc;
}

RECT CProgressCtrlST::FilledRect(const RECT& inner) const {
    RECT filled = inner;
    const int percent = PaintedPercent();
    if (GetWindowLongW(m_hWnd, GWL_STYLE) & PBS_VERTICAL) {
        filled.top = inner.bottom - static_cast<int>((inner.bottom - inner.top) / 100.0 * percent);
        if (filled.top < inner.top) filled.top = inner.top + 1;
        if (filled.top > inner.bottom) filled.top = inner.bottom;
    } else {
        filled.right = inner.left + static_cast<int>((inner.right - inner.left) / 100.0 * percent);
        if (filled.right > inner.right) filled.right = inner.right - 1;
        if (filled.right < inner.left) filled.right = inner.left;
    }
    return filled;
}

int CProgressCtrlST::FilledWidth() const {
    const RECT inner = InnerRect();
    if (inner.right <= inner.left || inner.bottom <= inner.top) return 0;
    const RECT filled = FilledRect(inner);
    if (GetWindowLongW(m_hWnd, GWL_STYLE) & PBS_VERTICAL) return filled.bottom - filled.top;
    return filled.right - filled.left;
}

void CProgressCtrlST::Paint(HDC target) {
    RECT client;
    GetClientRect(m_hWnd, &client);
    if (client.right <= 0 || client.bottom <= 0) return;
    // Everything is drawn off-screen and copied once: the bar never flickers.
    HDC dc = CreateCompatibleDC(target);
    HBITMAP frame = CreateCompatibleBitmap(target, client.right, client.bottom);
    HGDIOBJ oldFrame = SelectObject(dc, frame);
    HBRUSH background = CreateSolidBrush(kBackground);
    FillRect(dc, &client, background);
    DeleteObject(background);
    if (GetWindowLongW(m_hWnd, GWL_STYLE) & WS_BORDER)
        FrameRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const RECT inner = InnerRect();
    const int width = inner.right - inner.left, height = inner.bottom - inner.top;
    RECT filled{inner.left, inner.top, inner.left, inner.top};
    if (width > 0 && height > 0) {
        filled = FilledRect(inner);
        if (filled.right > filled.left && filled.bottom > filled.top) {
            // The tiles start at the inner top-left corner, whole tiles cut by the edge;
            // the filled part shows them from that corner.
            HDC tiles = CreateCompatibleDC(target);
            HGDIOBJ oldTile = SelectObject(tiles, m_bmpTile);
            const int fw = filled.right - filled.left, fh = filled.bottom - filled.top;
            for (int y = 0; y < fh; y += m_nTileHeight)
                for (int x = 0; x < fw; x += m_nTileWidth)
                    BitBlt(dc, filled.left + x, filled.top + y, std::min(m_nTileWidth, fw - x),
                           std::min(m_nTileHeight, fh - y), tiles, 0, 0, SRCCOPY);
            SelectObject(tiles, oldTile);
            DeleteDC(tiles);
        }
    }
    DrawText(dc, client, filled);
    BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldFrame);
    DeleteObject(frame);
    DeleteDC(dc);
}

void CProgressCtrlST::DrawText(HDC, const RECT&, const RECT&) {}

LRESULT CALLBACK CProgressCtrlST::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                               DWORD_PTR data) {
    auto* self = reinterpret_cast<CProgressCtrlST*>(data);
    switch (message) {
    case WM_ERASEBKGND:
        if (self->m_bmpTile != nullptr) return 1;
        break;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        if (self->m_bmpTile != nullptr) {
            if (message == WM_PRINTCLIENT) {
                self->Paint(reinterpret_cast<HDC>(wParam));
                return 0;
            }
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            self->Paint(dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, &CProgressCtrlST::SubclassProc, kSubclassId);
        self->m_hWnd = nullptr;
        break;
    default: break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}
