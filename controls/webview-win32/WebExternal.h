#pragma once
// What the view's pages get as window.external: an automation object with the one
// method CallOpenURL(argument).
#include <windows.h>

#include <oaidl.h>

#include <functional>

#include "controls/webview-win32/ComRef.h"

// The method's number, as GetIDsOfNames gives it for "CallOpenURL".
inline constexpr DISPID DISPID_CALLOPENURL = 1;

// A new external object (one reference, the caller's) that hands the one argument of
// every CallOpenURL to callOpenURL, which decides what to do with it. Any other name is
// unknown to it.
ComRef<IDispatch> CreateWebExternal(std::function<void(const VARIANT&)> callOpenURL);
