// The HTML view with the system's real browser control, as real windows on the X
// display. Under wine the control has no HTML engine behind it, so the view is asked to
// make it all the same (VQ_WEBVIEW_SKIP_ENGINE_CHECK): its embedding, its size and the
// navigation events it sends are the real control's.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "WebviewTestSupport.h"
#include "controls/webview-win32/CWebviewHtml.h"

using namespace webviewtest;

namespace {

void PumpMessages(int milliseconds) {
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    while (GetTickCount64() < until) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

class WebviewControlTest : public ::testing::Test {
protected:
    WebviewControlTest() {
        if (!SystemHasHtmlEngine()) SetTestEnv("VQ_WEBVIEW_SKIP_ENGINE_CHECK", "1");
    }
    ~WebviewControlTest() override { UnsetTestEnv("VQ_WEBVIEW_SKIP_ENGINE_CHECK"); }

    LogFolder log;
    ParentWindow parent{false};
};

TEST_F(WebviewControlTest, TheBrowserIsSilentAndKeepsItsSizeAtTheTopLeftCorner) {
    ASSERT_NE(parent.Get(), nullptr);
    CWebviewHtml view;
    ASSERT_TRUE(view.Create(parent.Get(), RECT{20, 30, 1220, 700}, 1200));
    EXPECT_FALSE(view.Create(parent.Get(), RECT{20, 30, 1220, 700}, 1200)); // one browser per view
    ASSERT_NE(view.Browser(), nullptr);
    EXPECT_EQ(GetDlgItem(parent.Get(), 1200), view.Hwnd());
    VARIANT_BOOL silent = VARIANT_FALSE;
    ASSERT_EQ(view.Browser()->get_Silent(&silent), S_OK);
    EXPECT_EQ(silent, VARIANT_TRUE);
    for (SIZE size : {SIZE{1200, 670}, SIZE{500, 300}, SIZE{1000, 700}}) {
        SetWindowPos(view.Hwnd(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        HWND browser = GetDlgItem(view.Hwnd(), CWebviewHtml::BROWSER_CONTROL_ID);
        ASSERT_NE(browser, nullptr);
        RECT rect{};
        GetWindowRect(browser, &rect);
        MapWindowPoints(nullptr, view.Hwnd(), reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, 0) << size.cx;
        EXPECT_EQ(rect.top, 0) << size.cx;
        EXPECT_EQ(rect.right - rect.left, CWebviewHtml::BROWSER_WIDTH) << size.cx;
        EXPECT_EQ(rect.bottom - rect.top, CWebviewHtml::BROWSER_HEIGHT) << size.cx;
    }
    view.Destroy();
    EXPECT_EQ(view.Hwnd(), nullptr);
    EXPECT_EQ(view.Browser(), nullptr);
    EXPECT_EQ(parent.Children(), 0);
}

// The control's own navigation events reach the view: its own page goes, a local
// folder the page (or anyone) sends the control to is cancelled.
TEST_F(WebviewControlTest, NavigationsOffTheWebAreCancelledByTheRealControlsEvents) {
    CWebviewHtml view;
    ASSERT_TRUE(view.Create(parent.Get(), RECT{0, 0, 1280, 720}, 1200));
    ASSERT_TRUE(view.Navigate(L"https://127.0.0.1:9/news"));
    PumpMessages(200);
    EXPECT_EQ(CountContaining(log.Lines(), "may not go to"), 0);

    BSTR local = SysAllocString(L"file:///C:/windows/");
    VARIANT none;
    VariantInit(&none);
    EXPECT_EQ(view.Browser()->Navigate(local, &none, &none, &none, &none), S_OK);
    SysFreeString(local);
    PumpMessages(500);
    const auto lines = log.Lines();
    EXPECT_EQ(CountContaining(lines, "the web page may not go to"), 1);
    EXPECT_EQ(CountContaining(lines, "windows"), 1);
    view.Destroy();
}

} // namespace
