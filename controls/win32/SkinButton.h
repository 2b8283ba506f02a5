#pragma once
// The push button of the skinned windows on Win32: a child window of its own class
// that draws itself from bitmaps (normal, pressed, hover, disabled) and takes the
// shape of a mask bitmap, black where the button is and white where it is not.
#include <windows.h>

class CxSkinButton {
public:
    CxSkinButton() = default;
    ~CxSkinButton();
    CxSkinButton(const CxSkinButton&) = delete;
    CxSkinButton& operator=(const CxSkinButton&) = delete;

    // Creates the button as a visible child of parent at (x, y), given in pixels of
    // the unscaled skin and scaled by scale. controlId is the owner's number for it; a
    // click reaches the parent as WM_COMMAND with MAKEWPARAM(controlId & 0xFFFF,
    // BN_CLICKED) and the button's window, as every command carries only 16 bits.
    bool Create(HWND parent, int controlId, int x, int y, double scale);
    // Bitmap resource numbers, 0 for none: normal, pressed, hover, disabled (0: the
    // normal one again), mask. Replaces every picture held so far and sizes the
    // button to the normal bitmap × scale; a mask also becomes the button's shape.
    void SetSkin(int normal, int pressed, int hover, int disabled, int mask);
    void Enable(bool enable);
    // The hand cursor over the button (link buttons), or the arrow.
    void SetLinkCursor(bool link);

    HWND Hwnd() const { return m_hWnd; }
    int ControlId() const { return m_nControlId; }
    // The button's size in pixels: its normal bitmap × scale (0 × 0 without one).
    SIZE NormalSize() const;
    // The bitmap resource number painted last (0 for none: the button-face colour).
    int ShownBitmap() const { return m_nShownBitmap; }
    bool IsHovering() const { return m_bHovering; }
    bool IsPushed() const { return m_bPushed; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnPaint();
    void OnMouseMove(POINT point);
    void OnButtonDown();
    void OnButtonUp(POINT point);
    void SendClick();
    bool IsOverButton(POINT point) const;
    void SetPushed(bool pushed);
    void FreePictures();

    struct Picture {
        int id = 0;
        HBITMAP bitmap = nullptr;
    };

    HWND m_hWnd = nullptr;
    int m_nControlId = 0;
    double m_dScale = 1.0;
    Picture m_bmpNormal, m_bmpPressed, m_bmpHover, m_bmpDisabled;
    HRGN m_rgnClip = nullptr; // the mask's shape, for hit tests; the window has its own copy
    bool m_bHasMask = false;
    bool m_bHovering = false;
    bool m_bPressedByMouse = false;
    bool m_bPushed = false;
    bool m_bLinkCursor = false;
    int m_nShownBitmap = 0;
};
