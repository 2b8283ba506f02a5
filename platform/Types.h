#pragma once
// Message-passing types shared by every module that talks to a window.
#include <cstdint>

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

class Window;
// A window handle: null means "no window, send nothing".
using WindowHandle = Window*;
