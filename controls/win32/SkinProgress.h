#pragma once
// The skinned progress bar on Win32: a system progress bar until a tile bitmap is set,
// then a dark background with the filled part tiled from that bitmap, drawn off-screen.
#include <windows.h>

class CProgressCtrlST {
public:
    CProgressCtrlST() = default;
    virtual ~CProgressCtrlST();
    CProgressCtrlST(const CProgressCtrlST&) = delete;
    CProgressCtrlST& operator=(const CProgressCtrlST&) = delete;

    // Creates the bar as a visible child of parent; rect is in pixels of the unscaled
    // skin and is scaled by scale.
    bool Create(HWND parent, int controlId, RECT rect, double scale);
    // Takes ownership of the tile, deleting the previous one. 0 when taken; 1 when its
    // size cannot be read (it is then deleted). A null bitmap gives the painting back
    // to the system control.
    int SetBitmap(HBITMAP bitmap);
    // Stores the bounds (range = |upper - lower|, at least 1) and passes them on.
    void SetRange(int lower, int upper);
    // Clamps to the bounds, stores and passes on.
    void SetPos(int pos);
    void SetStep(int step) { m_nStep = step; }
    // Adds the step, lowered to the upper bound when above it, and passes it on.
    void StepIt();

    int GetPos() const { return m_nPos; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }
    HWND Hwnd() const { return m_hWnd; }
    // The percentage painted: (|lower| + position) × (100 / range), truncated; with
    // bounds 1 to 100, position 100 paints 102 percent (one pixel short of the end).
    int PaintedPercent() const;
    // The pixels the filled part covers (its width, or its height on a vertical bar)
    // as the bar paints now.
    int FilledWidth() const;

protected:
    // Draws text over the bar, into the off-screen picture; this bar draws none.
    virtual void DrawText(HDC dc, const RECT& client, const RECT& filled);

private:
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data);
    void Paint(HDC dc);
    RECT FilledRect(const RECT& inner) const;
    RECT InnerRect() const;

    HWND m_hWnd = nullptr;
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nRange = 100;
    int m_nStep = 0;
    int m_nPos = 0;
    HBITMAP m_bmpTile = nullptr;
    int m_nTileWidth = 0;
    int m_nTileHeight = 0;
};
