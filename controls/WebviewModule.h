#pragma once
// Between the HTML view (CWebviewHtml) and its browser, which lives in a module of its
// own that the view loads on its first Create: the web engine is a library of a
// hundred megabytes and more that would otherwise be loaded and started with every
// launcher's start, before its window, for a view that most runs never fill.
//
// Both sides are built from this header in one build, with one compiler and one Qt;
// the version below is checked all the same, so that a module left over from another
// build is refused instead of called.
#include <functional>
#include <string>

class QUrl;
class QVariant;
class QWebEngineView;
class QWidget;

// The module's file name, beside the launcher.
#define VQ_WEBVIEW_MODULE_FILE "libvqwebview.so"
// The name of its one entry point (a CreateWebviewBrowserFn).
#define VQ_WEBVIEW_MODULE_ENTRY "VqCreateWebviewBrowser"
inline constexpr int kWebviewModuleVersion = 1;

// What the launcher lends the module: its log, so that the module's lines land in the
// launcher's log in the launcher's form.
struct WebviewServices {
    void (*writeLog)(const char* format, ...);
    std::string (*printableForLog)(const std::string& text);
};

// A browser made by the module, a child widget of its view.
class WebviewBrowser {
public:
    virtual ~WebviewBrowser() = default;
    virtual QWidget* Widget() = 0;
    virtual QWebEngineView* View() = 0;
    // Loads the page, of any scheme; the page the view's owner asked for may be shown
    // whatever its scheme, everything a page goes to afterwards must be on the web.
    virtual void Navigate(const QUrl& url) = 0;
};

// Makes the browser inside view; callOpenURL gets what a web page passes to
// window.external.CallOpenURL. Null when version is not the module's own.
using CreateWebviewBrowserFn = WebviewBrowser* (*)(int version, const WebviewServices* services, QWidget* view,
                                                   std::function<void(const QVariant&)> callOpenURL);
