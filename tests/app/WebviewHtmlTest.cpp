// The HTML view with a real web engine and pages served by nginx on loopback: the
// script bridge to the player's browser, the page's silence, that it stays on the web,
// the browser's fixed size and its focus.
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "DesktopHandler.h"
#include "controls/CWebviewHtml.h"
#include "support/TestServers.h"

namespace {

// A page with the web engine starting: more than a widget needs.
const int kLoadMs = 20000;

QStringList LogLines() {
    QFile log(QString::fromStdString(TestFolder()) + "/Launch.log");
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Calls the page's protected navigation check as the engine would.
struct NavigationCheck : QWebEnginePage {
    using QWebEnginePage::acceptNavigationRequest;
};
bool AcceptNavigation(QWebEnginePage* page, const QUrl& url, QWebEnginePage::NavigationType type, bool mainFrame) {
    auto check = &NavigationCheck::acceptNavigationRequest;
    return (page->*check)(url, type, mainFrame);
}

class WebviewHtml : public ::testing::Test {
protected:
    void SetUp() override {
        m_pages = MakeTempDir("vqpages-");
        ASSERT_FALSE(m_pages.empty());
        std::string error;
        ASSERT_TRUE(m_nginx.Start(m_pages, &error)) << error;
        m_view = std::make_unique<CWebviewHtml>();
        m_view->SetUrlOpener([this](const std::string& url) {
            m_opened.push_back(url);
            return true;
        });
        ASSERT_TRUE(m_view->Create(nullptr, QRect(0, 0, 1000, 700)));
        // Any other window that shows up (a dialog of the page) is noted and closed, so
        // that a page that is not silent fails the test instead of blocking it.
        m_watch.setInterval(20);
        QObject::connect(&m_watch, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && w != m_view.get() && !m_ownWindows.contains(w)) {
                    m_otherWindows << QString::fromLatin1(w->metaObject()->className());
                    w->close();
                }
            }
        });
        m_watch.start();
    }
    void TearDown() override {
        m_watch.stop();
        m_view.reset();
        m_nginx.Stop();
        if (!m_pages.empty()) RemoveTree(m_pages);
    }

    // Writes the page into the served folder: its web address (or, local, its file's).
    QUrl Page(const QString& html, const QString& name = QStringLiteral("page.html"), bool local = false) {
        const std::string path = m_pages + "/" + name.toStdString();
        if (!WriteTestFile(path, html.toStdString())) return QUrl();
        return local ? QUrl::fromLocalFile(QString::fromStdString(path))
                     : QUrl(QString::fromStdString(m_nginx.Url("/" + name.toStdString())));
    }
    // Loads the page (served, or local); true when it loaded.
    bool Load(const QString& html, const QString& name = QStringLiteral("page.html"), bool local = false) {
        m_url = Page(html, name, local);
        return LoadUrl(m_url);
    }
    bool LoadUrl(const QUrl& url) {
        bool done = false, ok = false;
        auto c = QObject::connect(m_view->Browser(), &QWebEngineView::loadFinished, [&](bool result) {
            done = true;
            ok = result;
        });
        m_view->Navigate(url);
        WaitFor([&] { return done; }, kLoadMs);
        QObject::disconnect(c);
        return ok;
    }
    QVariant Run(const QString& script) {
        bool done = false;
        QVariant result;
        m_view->Browser()->page()->runJavaScript(script, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        WaitFor([&] { return done; }, kLoadMs);
        return result;
    }
    bool WaitForOpened(std::size_t count) {
        return WaitFor([&] { return m_opened.size() >= count; }, kLoadMs);
    }

    std::string m_pages;
    NginxServer m_nginx;
    std::unique_ptr<CWebviewHtml> m_view;
    std::vector<std::string> m_opened;
    QStringList m_otherWindows;
    QList<QWidget*> m_ownWindows; // windows of the test itself
    QTimer m_watch;
    QUrl m_url;
};

// Everything but the last call is refused; calls during the load and afterwards
// both arrive, in order, and the view stays on its page.
TEST_F(WebviewHtml, PageOpensOnlyWebAddressesAndStaysOnItsPage) {
    const int logBefore = LogLines().size();
    ASSERT_TRUE(Load(R"(<html><body><script>
        window.marker = 'still here';
        [42, 1.5, true, null, undefined, {href: 'https://x.example.test/'}, ['https://y.example.test/'],
         function () { return 'https://z.example.test/'; },
         'file:///etc/passwd', '/usr/bin/xterm', 'C:\\game\\a.exe', 'javascript:alert(1)', 'ftp://example.test/',
         'https://example.test/a b', 'https://example.test/\nfile:///x', 'https:///etc/passwd', '',
         'https://news.example.test/first?a=1&b=$(id)'].forEach(function (x) { window.external.CallOpenURL(x); });
        </script></body></html>)"));
    ASSERT_TRUE(WaitForOpened(1));
    EXPECT_EQ(QVariant("https://news.example.test/first?a=1&b=$(id)"), QVariant(QString::fromStdString(m_opened[0])));

    // A call long after the load goes the same way.
    Run("window.external.CallOpenURL(7); window.external.CallOpenURL('HTTP://127.0.0.1:1/later')");
    ASSERT_TRUE(WaitForOpened(2));
    EXPECT_EQ("HTTP://127.0.0.1:1/later", m_opened[1]);
    QTest::qWait(200);
    EXPECT_EQ(2u, m_opened.size());

    EXPECT_EQ(m_url, m_view->Browser()->url());
    EXPECT_EQ(QVariant("still here"), Run("window.marker"));
    // One log line for each refused call (17), none for the opened ones.
    QStringList added = LogLines().mid(logBefore);
    EXPECT_EQ(18, added.size()) << added.join('\n').toStdString();
    EXPECT_TRUE(m_otherWindows.isEmpty()) << m_otherWindows.join(',').toStdString();
}

// The page cannot replace the bridge or call past it with something the channel
// cannot carry.
TEST_F(WebviewHtml, BridgeCannotBeReplacedByThePage) {
    ASSERT_TRUE(Load(R"(<html><body><script>
        try { window.external = { CallOpenURL: function () {} }; } catch (e) {}
        try { window.external.CallOpenURL = function () {}; } catch (e) {}
        var loop = {}; loop.self = loop;
        window.external.CallOpenURL(loop);
        window.external.CallOpenURL('https://after.example.test/');
        </script></body></html>)"));
    ASSERT_TRUE(WaitForOpened(1));
    EXPECT_EQ("https://after.example.test/", m_opened[0]);
}

TEST_F(WebviewHtml, PageShowsNoDialogAndOpensNoWindow) {
    ASSERT_TRUE(Load(R"(<html><body><a id="away" href="https://popup.example.test/" target="_blank">x</a><script>
        alert('an alert');
        var confirmed = confirm('a question');
        var answer = prompt('a prompt', 'default');
        var popup = window.open('https://popup.example.test/');
        document.getElementById('away').click();
        setTimeout(function () { thisFunctionDoesNotExist(); }, 0);
        setTimeout(function () { throw new Error('an error'); }, 0);
        setTimeout(function () {
          window.external.CallOpenURL('https://done.example.test/?confirm=' + confirmed + '&prompt=' + answer +
                                      '&popup=' + (popup === null));
        }, 100);
        </script></body></html>)"));
    ASSERT_TRUE(WaitForOpened(1));
    EXPECT_EQ("https://done.example.test/?confirm=false&prompt=null&popup=true", m_opened[0]);
    QTest::qWait(300);
    EXPECT_EQ(1u, m_opened.size());
    EXPECT_EQ(m_url, m_view->Browser()->url());
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    EXPECT_TRUE(m_otherWindows.isEmpty()) << m_otherWindows.join(',').toStdString();
}

TEST_F(WebviewHtml, BrowserKeepsItsSizeAtTheTopLeftWhateverTheView) {
    QWidget parent;
    m_ownWindows << &parent;
    parent.resize(1300, 800);
    CWebviewHtml view;
    EXPECT_EQ(nullptr, view.Browser());
    ASSERT_TRUE(view.Create(&parent, QRect(30, 40, 1000, 700)));
    EXPECT_FALSE(view.Create(&parent, QRect(0, 0, 10, 10)));
    EXPECT_EQ(&parent, view.parentWidget());
    EXPECT_EQ(QRect(30, 40, 1000, 700), view.geometry());
    parent.show();
    const QRect fixed(0, 0, CWebviewHtml::BROWSER_WIDTH, CWebviewHtml::BROWSER_HEIGHT);
    EXPECT_EQ(fixed, view.Browser()->geometry());
    for (QSize size : {QSize(500, 300), QSize(1200, 800), QSize(962, 632), QSize(1, 1), QSize(2000, 100)}) {
        view.resize(size);
        QApplication::processEvents();
        EXPECT_EQ(size, view.size());
        EXPECT_EQ(QRect(0, 0, 962, 632), view.Browser()->geometry()) << size.width() << "x" << size.height();
    }
}

// Clicking the page leaves the keyboard focus where it was; the click itself reaches
// the page.
TEST_F(WebviewHtml, ClickingThePageTakesNoFocus) {
    QWidget parent;
    m_ownWindows << &parent;
    parent.resize(1100, 750);
    auto* edit = new QLineEdit(&parent);
    edit->setGeometry(0, 700, 200, 30);
    CWebviewHtml view;
    ASSERT_TRUE(view.Create(&parent, QRect(0, 0, 1000, 690)));
    view.SetUrlOpener([this](const std::string& url) {
        m_opened.push_back(url);
        return true;
    });
    bool loaded = false;
    QObject::connect(view.Browser(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    view.Navigate(Page(QStringLiteral(
        "<html><body style='margin:0;height:100%'>"
        "<input id='field' autofocus style='width:100%;height:600px'><script>document.onmousedown = function () {"
        "window.external.CallOpenURL('https://clicked.example.test/'); };"
        "</script></body></html>")));
    ASSERT_TRUE(WaitFor([&] { return loaded; }, kLoadMs));
    // The offscreen platform activates every window that shows, the page's own
    // rendering window among them: the window is made active once it is all shown.
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QTest::qWait(200);
    parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    edit->setFocus();
    ASSERT_TRUE(WaitFor([&] { return edit->hasFocus(); }));
    QWidget* target = view.Browser()->focusProxy() ? view.Browser()->focusProxy() : view.Browser();
    // The page's widget may take a moment to take mouse input after the first paint.
    for (int i = 0; i < 50 && m_opened.empty(); ++i) {
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(400, 300));
        WaitFor([&] { return !m_opened.empty(); }, 200);
    }
    ASSERT_FALSE(m_opened.empty()) << "the click did not reach the page";
    EXPECT_EQ("https://clicked.example.test/", m_opened[0]);
    QTest::qWait(100);
    EXPECT_TRUE(edit->hasFocus()) << (QApplication::focusWidget()
                                          ? QApplication::focusWidget()->metaObject()->className()
                                          : "nothing");
    EXPECT_EQ(&parent, QApplication::activeWindow());
}

// Only http and https (and the engine's blank documents) are places a page may go, and
// the page its owner loads, whatever its scheme; every refusal is logged once.
TEST_F(WebviewHtml, NavigationOnlyToTheWebOrTheOwnersPage) {
    const QUrl own = Page(QStringLiteral("<html><body>own</body></html>"), QStringLiteral("own.html"), true);
    ASSERT_TRUE(LoadUrl(own));
    QWebEnginePage* page = m_view->Browser()->page();
    EXPECT_EQ(QWebEngineSettings::DisallowUnknownUrlSchemes, page->settings()->unknownUrlSchemePolicy());
    using P = QWebEnginePage;
    const struct {
        const char* url;
        P::NavigationType type;
        bool mainFrame;
        bool accepted;
    } cases[] = {
        {"https://news.example.test/a?b=1", P::NavigationTypeLinkClicked, true, true},
        {"HTTP://127.0.0.1:1/", P::NavigationTypeRedirect, true, true},
        {"http://frame.example.test/", P::NavigationTypeOther, false, true},
        {"about:blank", P::NavigationTypeOther, false, true},
        {"mailto:player@example.test", P::NavigationTypeLinkClicked, true, false},
        {"steam://run/1", P::NavigationTypeLinkClicked, true, false},
        {"vqgame-handler:open?x=1", P::NavigationTypeOther, true, false},
        {"file:///etc/passwd", P::NavigationTypeLinkClicked, true, false},
        {"file:///etc/passwd", P::NavigationTypeTyped, false, false},
        {"ftp://files.example.test/a", P::NavigationTypeLinkClicked, true, false},
        {"data:text/html,<b>x</b>", P::NavigationTypeOther, true, false},
        {"about:settings", P::NavigationTypeOther, true, false},
    };
    const int logBefore = LogLines().size();
    int refused = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.accepted, AcceptNavigation(page, QUrl(QString::fromLatin1(c.url)), c.type, c.mainFrame)) << c.url;
        refused += c.accepted ? 0 : 1;
    }
    EXPECT_TRUE(AcceptNavigation(page, own, P::NavigationTypeReload, true));
    EXPECT_FALSE(AcceptNavigation(page, own, P::NavigationTypeOther, false)); // not in a frame
    EXPECT_EQ(refused + 1, LogLines().size() - logBefore);
}

// Clicks of the player on links of the owner's local page to other schemes (a real
// gesture: the engine would hand them to the desktop) and to another local file, and a
// script's move there, leave the page where it is and reach no handler; a web page
// goes on to the web.
TEST_F(WebviewHtml, LinksOutOfTheWebAreRefusedAndReachNoHandler) {
    DesktopHandler desktop({QStringLiteral("mailto"), QStringLiteral("steam"), QStringLiteral("vqgame-handler"),
                            QStringLiteral("file"), QStringLiteral("ftp")});
    const QUrl web = Page(QStringLiteral("<html><body>web</body></html>"), QStringLiteral("web.html"));
    const QString other = Page(QStringLiteral("<html><body>other</body></html>"), QStringLiteral("other.html"), true)
                              .toString(QUrl::FullyEncoded);
    const QStringList links = {QStringLiteral("mailto:player@example.test"), QStringLiteral("steam://run/1"),
                               QStringLiteral("vqgame-handler:open?x=1"), QStringLiteral("ftp://127.0.0.1:1/a"), other};
    QString html = QStringLiteral("<html><body style='margin:0'>");
    for (int i = 0; i < links.size(); ++i)
        html += QStringLiteral("<a id='l%1' href='%2' style='display:block;height:100px'>%1</a>").arg(i).arg(links[i]);
    html += QStringLiteral("<script>document.onmousedown = function (e) { window.pressed = e.target.id; };</script>"
                           "</body></html>");
    ASSERT_TRUE(Load(html, QStringLiteral("links.html"), true));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    QWidget* target = m_view->Browser()->focusProxy() ? m_view->Browser()->focusProxy() : m_view->Browser();

    for (int i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(links[i].toStdString());
        const QString id = QStringLiteral("l%1").arg(i);
        // The page's widget may take a moment to take mouse input after the first paint.
        bool pressed = false;
        for (int tries = 0; tries < 50 && !pressed; ++tries) {
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(200, 50 + 100 * i));
            pressed = WaitFor([&] { return Run(QStringLiteral("window.pressed")).toString() == id; }, 200);
        }
        ASSERT_TRUE(pressed) << "the click did not reach the link";
        QTest::qWait(300);
        EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.join(' ').toStdString();
        ASSERT_EQ(m_url, m_view->Browser()->url());
        ASSERT_EQ(QVariant(id), Run(QStringLiteral("window.pressed"))); // the same document
    }
    Run(QStringLiteral("location.href = '%1'").arg(other));
    QTest::qWait(500);
    EXPECT_EQ(m_url, m_view->Browser()->url());
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.join(' ').toStdString();

    // A web page goes on to another web page (a local page may not go to the web).
    ASSERT_TRUE(Load(QStringLiteral("<html><body>from</body></html>"), QStringLiteral("from.html")));
    bool loaded = false;
    QObject::connect(m_view->Browser(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    Run(QStringLiteral("location.href = '%1'").arg(web.toString()));
    ASSERT_TRUE(WaitFor([&] { return loaded; }, kLoadMs));
    EXPECT_EQ(web, m_view->Browser()->url());
    EXPECT_TRUE(m_otherWindows.isEmpty()) << m_otherWindows.join(',').toStdString();
}

// A page that is not on the web (here the owner's local page) gets no window.external,
// and the bridge does not answer it through the channel's transport either; a web
// page's raw call through the transport is answered.
TEST_F(WebviewHtml, OnlyWebPagesReachTheBridge) {
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    ASSERT_TRUE(library.open(QIODevice::ReadOnly));
    const QString raw = QString::fromUtf8(library.readAll()) + QStringLiteral(R"JS(
        new QWebChannel(qt.webChannelTransport, function (channel) {
          channel.objects.vqExternal.CallOpenURL('https://raw.example.test/' + location.protocol);
        });
        )JS");
    const int logBefore = LogLines().size();
    ASSERT_TRUE(Load(QStringLiteral("<html><body>local</body></html>"), QStringLiteral("local.html"), true));
    EXPECT_EQ(QVariant("undefined"), Run(QStringLiteral("typeof window.external.CallOpenURL")));
    Run(raw);
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() > logBefore; }, kLoadMs));
    QTest::qWait(200);
    EXPECT_TRUE(m_opened.empty());

    ASSERT_TRUE(Load(QStringLiteral("<html><body>web</body></html>"), QStringLiteral("web.html")));
    EXPECT_EQ(QVariant("function"), Run(QStringLiteral("typeof window.external.CallOpenURL")));
    Run(raw);
    ASSERT_TRUE(WaitForOpened(1));
    EXPECT_EQ("https://raw.example.test/http:", m_opened[0]);
}

} // namespace
