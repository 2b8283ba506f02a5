#include "controls/win32/SkinDpi.h"

#include <cmath>

namespace {

// Looked up at run time: older systems, and wine, may lack them.
template <typename Function>
Function UserFunction(const char* name) {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    if (user == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user, name)));
}

using SetContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using GetThreadContextFunction = DPI_AWARENESS_CONTEXT(WINAPI*)();
using AwarenessFunction = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
using DpiForWindowFunction = UINT(WINAPI*)(HWND);

bool IsPerMonitorAware() {
    auto getContext = UserFunction<GetThreadContextFunction>("GetThreadDpiAwarenessContext");
    auto awareness = UserFunction<AwarenessFunction>("GetAwarenessFromDpiAwarenessContext");
    if (getContext == nullptr || awareness == nullptr) return false;
    return awareness(getContext()) == DPI_AWARENESS_PER_MONITOR_AWARE;
}

} // namespace

bool MakeProcessPerMonitorDpiAware() {
    if (auto set = UserFunction<SetContextFunction>("SetProcessDpiAwarenessContext")) {
        if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) || set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
            return true;
    }
    // Refused also when the awareness was set already (by a manifest or an earlier
    // call): that one counts when it is per monitor.
    return IsPerMonitorAware();
}

double DpiScaleOf(HWND window) {
    if (window == nullptr) return 1.0;
    auto dpiForWindow = UserFunction<DpiForWindowFunction>("GetDpiForWindow");
    if (dpiForWindow == nullptr) return 1.0;
    const UINT dpi = dpiForWindow(window);
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

int ScaleBy(int value, double scale) {
    return static_cast<int>(std::lround(value * scale));
}
