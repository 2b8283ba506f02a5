#pragma once
// The HTML view of the launcher's window: a web page in a browser of a fixed size at
// the view's top-left corner. The page is silent (no dialog of any kind reaches the
// player, no new window opens), it stays on the web (http and https; any other address
// a page goes to is refused, none is handed to the desktop's handlers), and the scripts
// of a web page can ask for a web address to be opened in the player's default browser
// through window.external.CallOpenURL(address).
//
// The browser lives in a module of its own (libvqwebview.so, WebviewModule.h) that the
// first Create loads: nothing of the web engine is loaded or started before. The module
// is looked for beside the running executable, then in the package's folder.
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QUrl;
class QWebEngineView;

class CWebviewHtml : public QWidget {
    Q_OBJECT
public:
    // The browser's size, whatever the view's size.
    static constexpr int BROWSER_WIDTH = 962;
    static constexpr int BROWSER_HEIGHT = 632;
    // The browser's control id.
    static constexpr int BROWSER_CONTROL_ID = 0xE900;

    // A view without a browser: nothing of the web engine starts until Create.
    explicit CWebviewHtml(QWidget* parent = nullptr);
    ~CWebviewHtml() override;

    // The module's path to load in place of the usual places (empty: those again).
    // For tests, before the first Create that loads it.
    static void SetModulePath(const std::string& path);

    // Puts the view in parent (none: a window of its own) at rect and creates its
    // browser at the top-left corner. False when the view already has a browser, or
    // when the browser's module cannot be loaded (one log line; the view stays as it
    // was, without a browser, and a later Create tries the module again).
    bool Create(QWidget* parent, const QRect& rect);

    // Loads the page, of any scheme (a local file too; only web pages get
    // window.external); nothing without a browser.
    void Navigate(const QUrl& url);

    // The browser (null before Create).
    QWebEngineView* Browser() const;

    // Replaces what opens a web address that a page asked for (the default browser,
    // OpenUrlInBrowser, when none is set). The address is checked before the call.
    void SetUrlOpener(std::function<bool(const std::string&)> opener);

    // What window.external.CallOpenURL does with its argument: a text holding a web
    // address is opened; anything else is ignored with one log line. True when opened.
    bool CallOpenURL(const QVariant& argument);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void PlaceBrowser();

    struct Private;
    std::unique_ptr<Private> m;
};
