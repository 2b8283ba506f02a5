#include "controls/CWebviewHtml.h"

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

#include "util/Log.h"
#include "util/WebLink.h"

namespace {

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
    return PrintableForLog(url.toString(QUrl::FullyEncoded).toStdString());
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
                    VQ_LOG("the web page's process ended (status %d, code %d)", static_cast<int>(status), exitCode);
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (IsWebScheme(url) || (isMainFrame && !ownPage.isEmpty() && url == ownPage)) return true;
        if (url.scheme() == QLatin1String("about") &&
            (url.path() == QLatin1String("blank") || url.path() == QLatin1String("srcdoc")))
            return true;
        VQ_LOG("the web page may not go to %s: refused", UrlForLog(url).c_str());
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
    ExternalBridge(CWebviewHtml* view, QWebEnginePage* page) : QObject(view), m_view(view), m_page(page) {}

    Q_INVOKABLE void CallOpenURL(const QJsonValue& argument) {
        if (!IsWebScheme(m_page->url())) {
            VQ_LOG("a page of %s asked to open an address: only web pages may", UrlForLog(m_page->url()).c_str());
            return;
        }
        m_view->CallOpenURL(argument.toVariant());
    }

private:
    CWebviewHtml* m_view;
    QWebEnginePage* m_page;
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
        VQ_LOG("%s", "the web channel's script library is missing: pages cannot open links");
        return QString();
    }
    return QString::fromUtf8(library.readAll()) +
           QString::fromLatin1(kBridgeScript).replace(QStringLiteral("BRIDGE_NAME"), kBridgeName);
}

} // namespace

struct CWebviewHtml::Private {
    QWebEngineProfile* profile = nullptr;
    QWebEngineView* browser = nullptr;
    std::function<bool(const std::string&)> opener;
};

CWebviewHtml::CWebviewHtml(QWidget* parent) : QWidget(parent), m(std::make_unique<Private>()) {
    // The browser covers the view: the view paints no background of its own.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

CWebviewHtml::~CWebviewHtml() {
    // The page goes before its profile.
    delete m->browser;
    delete m->profile;
}

bool CWebviewHtml::Create(QWidget* parent, const QRect& rect) {
    if (m->browser != nullptr) return false;
    if (parent != parentWidget()) setParent(parent);
    setGeometry(rect);

    // A profile of the view's own that keeps nothing on disk.
    m->profile = new QWebEngineProfile;
    auto* browser = new QWebEngineView(this);
    browser->setObjectName(QStringLiteral("browser%1").arg(BROWSER_CONTROL_ID));
    browser->setFocusPolicy(Qt::NoFocus);
    browser->setContextMenuPolicy(Qt::NoContextMenu);
    browser->installEventFilter(new NoFocusFilter(browser));

    auto* page = new SilentPage(m->profile, browser);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // An address of a scheme the engine does not know (mailto:, a program's own) is
    // never handed to the desktop's handler.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    auto* channel = new QWebChannel(page);
    channel->registerObject(kBridgeName, new ExternalBridge(this, page));
    page->setWebChannel(channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("external"));
    script.setSourceCode(BridgeScriptSource());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);

    browser->setPage(page);
    m->browser = browser;
    // A page that loaded shows the view (shown normally).
    connect(browser, &QWebEngineView::loadFinished, this, [this](bool) {
        if (!isVisible()) show();
    });
    PlaceBrowser();
    browser->show();
    return true;
}

void CWebviewHtml::Navigate(const QUrl& url) {
    if (m->browser == nullptr) return;
    static_cast<SilentPage*>(m->browser->page())->ownPage = url;
    m->browser->load(url);
}

QWebEngineView* CWebviewHtml::Browser() const {
    return m->browser;
}

void CWebviewHtml::SetUrlOpener(std::function<bool(const std::string&)> opener) {
    m->opener = std::move(opener);
}

bool CWebviewHtml::CallOpenURL(const QVariant& argument) {
    if (argument.typeId() != QMetaType::QString) {
        // The page's side names the type of what it was given.
        QString type = argument.toMap().value(QStringLiteral("type")).toString();
        if (type.isEmpty()) type = QString::fromLatin1(argument.isValid() ? argument.typeName() : "nothing");
        VQ_LOG("a page asked to open a %s, not an address: ignored", PrintableForLog(type.toStdString()).c_str());
        return false;
    }
    return OpenWebLink(argument.toString().toStdString(), m->opener);
}

void CWebviewHtml::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceBrowser();
}

void CWebviewHtml::paintEvent(QPaintEvent*) {
    // Nothing: the browser covers the view.
}

void CWebviewHtml::PlaceBrowser() {
    if (m->browser == nullptr) return;
    // The fixed size at the top-left corner, whatever the view's size; its place among
    // its siblings stays.
    m->browser->setGeometry(QRect(rect().topLeft(), QSize(BROWSER_WIDTH, BROWSER_HEIGHT)));
}

#include "CWebviewHtml.moc"
