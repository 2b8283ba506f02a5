// The HTML view's browser, built as a module of its own (libvqwebview.so) that the
// view loads on its first Create: everything of the web engine is here, and nothing of
// it is loaded by the launcher before a page is to be shown.
#include <QAuthenticator>
#include <QChildEvent>
#include <QFile>
#include <QJsonValue>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "controls/WebviewModule.h"
#include "util/Log.h"

namespace {

// The launcher's log, lent by the view that loaded the module.
WebviewServices g_services{};

#define MODULE_LOG(format, ...) VQ_LOG_TO(g_services.writeLog, format __VA_OPT__(, ) __VA_ARGS__)

// The name under which the bridge object is published on the page's channel.
const QString kBridgeName = QStringLiteral("vqExternal");

// Defines window.external, for a web (http or https) document only, before any script
// of the page runs. Calls made before the channel is up wait in a queue, so that a
// script running while the page loads is not lost. Only text is passed on as it is:
// anything else goes as its type's name in an object (an object the channel cannot
// serialise must not throw in the page).
const char kBridgeScript[] = R"JS(
(function () {
  'use strict';
  if (location.protocol !== 'http:' && location.protocol !== 'https:') return;
  var pending = [];
  var bridge = null;
  function send(x) {
    var argument = (typeof x === 'string') ? x : { type: typeof x };
    if (bridge) bridge.CallOpenURL(argument); else pending.push(argument);
  }
  var external = Object.freeze({ CallOpenURL: function (x) { send(x); } });
  Object.defineProperty(window, 'external', { value: external, writable: false, configurable: false });
  function connect() {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.BRIDGE_NAME;
      pending.splice(0).forEach(function (x) { bridge.CallOpenURL(x); });
    });
  }
  if (typeof qt !== 'undefined' && qt.webChannelTransport) connect();
  else document.addEventListener('DOMContentLoaded', connect);
})();
)JS";

// True for the schemes of the web: what a page may go to, and what may use the bridge.
bool IsWebScheme(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::string UrlForLog(const QUrl& url) {
    return g_services.printableForLog(url.toString(QUrl::FullyEncoded).toStdString());
}

// A page that answers every question a script or the network could put to the player
// itself: no alert, confirm, prompt, file chooser, certificate, log-in or permission
// dialog, and no new window. It stays on the web: it goes to http and https addresses
// and to the blank documents of the engine, and to the one page its view was asked to
// load; anything else (another scheme, a local file) is refused, and no address is
// handed to the desktop's handlers.
class SilentPage : public QWebEnginePage {
public:
    // The page the view's owner asked for, whatever its scheme.
    QUrl ownPage;

    SilentPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        connect(this, &QWebEnginePage::certificateError, this,
                [](QWebEngineCertificateError error) { error.rejectCertificate(); });
        connect(this, &QWebEnginePage::authenticationRequired, this,
                [](const QUrl&, QAuthenticator* authenticator) { *authenticator = QAuthenticator(); });
        connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
                [](const QUrl&, QAuthenticator* authenticator, const QString&) { *authenticator = QAuthenticator(); });
        connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
        });
        connect(this, &QWebEnginePage::renderProcessTerminated, this,
                [](RenderProcessTerminationStatus status, int exitCode) {
                    MODULE_LOG("the web page's process ended (status %d, code %d)", static_cast<int>(status), exitCode);
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (IsWebScheme(url) || (isMainFrame && !ownPage.isEmpty() && url == ownPage)) return true;
        if (url.scheme() == QLatin1String("about") &&
            (url.path() == QLatin1String("blank") || url.path() == QLatin1String("srcdoc")))
            return true;
        MODULE_LOG("the web page may not go to %s: refused", UrlForLog(url).c_str());
        return false;
    }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// The object behind window.external on the page's channel. It answers a web document
// only: the channel's transport is there for any document of the main frame.
class ExternalBridge : public QObject {
    Q_OBJECT
public:
    ExternalBridge(QWebEnginePage* page, std::function<void(const QVariant&)> callOpenURL)
        : QObject(page), m_page(page), m_callOpenURL(std::move(callOpenURL)) {}

    Q_INVOKABLE void CallOpenURL(const QJsonValue& argument) {
        if (!IsWebScheme(m_page->url())) {
            MODULE_LOG("a page of %s asked to open an address: only web pages may", UrlForLog(m_page->url()).c_str());
            return;
        }
        m_callOpenURL(argument.toVariant());
    }

private:
    QWebEnginePage* m_page;
    std::function<void(const QVariant&)> m_callOpenURL;
};

// A widget of the browser never takes the keyboard focus (and with it the activation)
// when clicked: the view stays out of the window's focus chain.
class NoFocusFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
                child->setFocusPolicy(Qt::NoFocus);
                child->installEventFilter(this);
            }
        }
        return false;
    }
};

QString BridgeScriptSource() {
    // The channel's client library comes with the web channel module.
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!library.open(QIODevice::ReadOnly)) {
        MODULE_LOG("%s", "the web channel's script library is missing: pages cannot open links");
        return QString();
    }
    return QString::fromUtf8(library.readAll()) +
           QString::fromLatin1(kBridgeScript).replace(QStringLiteral("BRIDGE_NAME"), kBridgeName);
}

class Browser final : public WebviewBrowser {
public:
    Browser(QWidget* view, std::function<void(const QVariant&)> callOpenURL) {
        // A profile of the view's own that keeps nothing on disk.
        m_profile = new QWebEngineProfile;
        m_browser = new QWebEngineView(view);
        m_browser->setFocusPolicy(Qt::NoFocus);
        m_browser->setContextMenuPolicy(Qt::NoContextMenu);
        m_browser->installEventFilter(new NoFocusFilter(m_browser));

        m_page = new SilentPage(m_profile, m_browser);
        QWebEngineSettings* settings = m_page->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        // An address of a scheme the engine does not know (mailto:, a program's own) is
        // never handed to the desktop's handler.
        settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

        auto* channel = new QWebChannel(m_page);
        channel->registerObject(kBridgeName, new ExternalBridge(m_page, std::move(callOpenURL)));
        m_page->setWebChannel(channel);
        QWebEngineScript script;
        script.setName(QStringLiteral("external"));
        script.setSourceCode(BridgeScriptSource());
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        m_page->scripts().insert(script);

        m_browser->setPage(m_page);
        // A page that loaded shows the view (shown normally).
        QObject::connect(m_browser, &QWebEngineView::loadFinished, view, [view](bool) {
            if (!view->isVisible()) view->show();
        });
    }
    ~Browser() override {
        // The page goes before its profile.
        delete m_browser;
        delete m_profile;
    }

    QWidget* Widget() override { return m_browser; }
    QWebEngineView* View() override { return m_browser; }
    void Navigate(const QUrl& url) override {
        m_page->ownPage = url;
        m_browser->load(url);
    }

private:
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_browser = nullptr;
    SilentPage* m_page = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) WebviewBrowser*
VqCreateWebviewBrowser(int version, const WebviewServices* services, QWidget* view,
                       std::function<void(const QVariant&)> callOpenURL) {
    if (version != kWebviewModuleVersion || services == nullptr) return nullptr;
    g_services = *services;
    return new Browser(view, std::move(callOpenURL));
}

// The entry point has the type the view expects.
static_assert(std::is_same_v<decltype(&VqCreateWebviewBrowser), CreateWebviewBrowserFn>);

#include "WebviewBrowser.moc"
