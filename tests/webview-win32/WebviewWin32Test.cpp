// The HTML view on Windows: window.external as a page's script reaches it, the rules
// that keep the browser on the web, and the view on a system without an HTML engine.
#include <gtest/gtest.h>

#include <windows.h>

#include <exdispid.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WebviewTestSupport.h"
#include "controls/webview-win32/BrowserSite.h"
#include "controls/webview-win32/CWebviewHtml.h"
#include "controls/webview-win32/WebExternal.h"

using namespace webviewtest;

namespace {

// Calls a method of an automation object as a page's script does, with one argument.
HRESULT CallAsScript(IDispatch* object, const wchar_t* method, VARIANT argument) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(method)};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result,
                        nullptr, nullptr);
    VariantClear(&result);
    return hr;
}

TEST(WebviewExternal, CallOpenURLOpensOnlyWebAddressesGivenAsText) {
    LogFolder log;
    CWebviewHtml view; // no window: the page's object is the view's all the same
    std::vector<std::string> opened;
    view.SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    IDispatch* external = view.External();
    ASSERT_NE(external, nullptr);

    LPOLESTR name[] = {const_cast<LPOLESTR>(L"CallOpenURL")};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(external->GetIDsOfNames(IID_NULL, name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, DISPID_CALLOPENURL);
    LPOLESTR other[] = {const_cast<LPOLESTR>(L"OpenFile")};
    EXPECT_EQ(external->GetIDsOfNames(IID_NULL, other, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);

    struct Case {
        const wchar_t* text;
        bool opens;
    } cases[] = {
        {L"https://news.example/item?id=7&lang=zh-TW", true},
        {L"HTTP://127.0.0.1:8080/page", true},
        {L"C:\\Windows\\System32\\notepad.exe", false},
        {L"file:///C:/Windows/System32/notepad.exe", false},
        {L"javascript:alert(1)", false},
        {L"https://a.example/x y", false},
        {L"", false},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        Bstr text(c.text);
        EXPECT_EQ(CallAsScript(external, L"CallOpenURL", TextArgument(text)), S_OK);
        if (c.opens) {
            const std::wstring wide(c.text);
            expected.emplace_back(wide.begin(), wide.end());
        }
    }
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 42;
    EXPECT_EQ(CallAsScript(external, L"CallOpenURL", number), S_OK);
    EXPECT_EQ(opened, expected);

    // Every ignored call wrote one line; the number's names what it was.
    const auto lines = log.Lines();
    EXPECT_EQ(lines.size(), 6u);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("a page asked to open a number, not an address: ignored"), std::string::npos)
        << lines.back();

    // No argument, or two: not a call of the method.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(external->Invoke(DISPID_CALLOPENURL, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                               nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(opened.size(), expected.size());
}

// The browser's own navigations as its events bring them to the site.
TEST(WebviewNavigation, OnlyWebAddressesAndTheOwnPageAreAllowed) {
    LogFolder log;
    const std::wstring ownPage = L"res://launcher.exe/news.html";
    struct Case {
        const wchar_t* url;
        bool allowed;
    } cases[] = {
        {L"https://news.example/", true},
        {L"http://127.0.0.1/a", true},
        {L"HTTPS://NEWS.EXAMPLE/", true},
        {L"about:blank", true},
        {L"res://launcher.exe/news.html", true},
        {L"file:///C:/Users/player/", false},
        {L"C:\\Windows\\System32\\cmd.exe", false},
        {L"javascript:alert(1)", false},
        {L"ms-settings:privacy", false},
        {L"res://launcher.exe/other.html", false},
        {L"httpx://news.example/", false},
    };
    BrowserSite::Owner owner;
    owner.mayGoTo = [&](const std::wstring& url) { return WebviewMayGoTo(url, ownPage); };
    auto* site = new BrowserSite(owner);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.url, c.url + wcslen(c.url)));
        // (window, address, flags, target frame, posted data, headers, cancel), last first.
        Bstr url(c.url);
        VARIANT address = TextArgument(url);
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANT args[7];
        for (VARIANT& a : args) VariantInit(&a);
        args[0].vt = VT_BYREF | VT_BOOL;
        args[0].pboolVal = &cancel;
        args[5].vt = VT_BYREF | VT_VARIANT;
        args[5].pvarVal = &address;
        DISPPARAMS params{args, nullptr, 7, 0};
        EXPECT_EQ(
            site->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
        EXPECT_EQ(cancel == VARIANT_TRUE, !c.allowed);
    }

    // No new window, whatever it would show.
    Bstr url(L"https://news.example/popup");
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[5];
    for (VARIANT& a : args) VariantInit(&a);
    args[0] = TextArgument(url);
    args[3].vt = VT_BYREF | VT_BOOL;
    args[3].pboolVal = &cancel;
    DISPPARAMS params{args, nullptr, 5, 0};
    site->Invoke(DISPID_NEWWINDOW3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    EXPECT_EQ(cancel, VARIANT_TRUE);

    // A detached site (its view gone) allows nothing.
    site->Detach();
    Bstr web(L"https://news.example/");
    VARIANT address = TextArgument(web);
    cancel = VARIANT_FALSE;
    VARIANT navigation[7];
    for (VARIANT& a : navigation) VariantInit(&a);
    navigation[0].vt = VT_BYREF | VT_BOOL;
    navigation[0].pboolVal = &cancel;
    navigation[5] = address;
    DISPPARAMS detached{navigation, nullptr, 7, 0};
    site->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &detached, nullptr, nullptr, nullptr);
    EXPECT_EQ(cancel, VARIANT_TRUE);
    site->Release();
}

TEST(WebviewCreate, WithoutAnHtmlEngineTheViewStaysEmptyWithOneLine) {
    if (SystemHasHtmlEngine()) GTEST_SKIP() << "this system has an HTML engine";
    LogFolder log;
    ParentWindow parent(true);
    ASSERT_NE(parent.Get(), nullptr);
    CWebviewHtml view;
    EXPECT_FALSE(view.Create(parent.Get(), RECT{0, 0, 500, 300}, 1200));
    EXPECT_EQ(view.Hwnd(), nullptr);
    EXPECT_EQ(view.Browser(), nullptr);
    EXPECT_EQ(parent.Children(), 0);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("the system has no HTML engine"), std::string::npos) << lines[0];
    EXPECT_FALSE(view.Navigate(L"https://news.example/"));

    // The program goes on: a later Create tries again and fails the same way, and the
    // parent is still a working window.
    EXPECT_FALSE(view.Create(parent.Get(), RECT{0, 0, 500, 300}, 1200));
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_TRUE(IsWindow(parent.Get()));
    EXPECT_TRUE(SetWindowPos(parent.Get(), nullptr, 10, 10, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_EQ(parent.Children(), 0);
}

} // namespace
