#include "controls/CWebviewHtml.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QUrl>

#include <filesystem>
#include <vector>

#include <dlfcn.h>

#include "controls/WebviewModule.h"
#include "platform/Process.h"
#include "util/Log.h"
#include "util/WebLink.h"

// Qt's own setter of the application's shared OpenGL context (exported by Qt GUI;
// Qt WebEngine declares and calls it the same way).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace {

// Set by tests: the one path to load the module from.
std::string g_modulePath;
// The module's entry point once it is loaded. The module stays loaded for the rest of
// the process: the engine it brought cannot be unloaded.
CreateWebviewBrowserFn g_createBrowser = nullptr;

const WebviewServices kServices{&WriteLog, &PrintableForLog};

std::vector<std::string> ModuleCandidates() {
    if (!g_modulePath.empty()) return {g_modulePath};
    std::vector<std::string> paths;
    const std::string exe = GetOwnExecutablePath();
    if (!exe.empty()) paths.push_back((std::filesystem::path(exe).parent_path() / VQ_WEBVIEW_MODULE_FILE).string());
#ifdef VQ_WEBVIEW_PACKAGED_DIR
    // A player's own copy of the packaged launcher runs from the player's folder; the
    // module stays where the package put it.
    paths.push_back(std::string(VQ_WEBVIEW_PACKAGED_DIR) + "/" + VQ_WEBVIEW_MODULE_FILE);
#endif
    return paths;
}

QOpenGLContext* g_shareContext = nullptr;

void DeleteShareContext() {
    qt_gl_set_global_share_context(nullptr);
    delete g_shareContext;
    g_shareContext = nullptr;
}

// The web engine draws through OpenGL contexts shared with the application's, and
// looks for the application's shared context as soon as it is loaded. The usual way,
// Qt::AA_ShareOpenGLContexts set before the QApplication, makes that context with the
// application, before the window: a few hundred milliseconds of every start on a
// machine that renders OpenGL in software, for a view that most runs never create. It
// is made here instead, before the engine is loaded, as the engine would make it.
void ShareOpenGLContexts() {
    if (QOpenGLContext::globalShareContext() != nullptr) return;
    g_shareContext = new QOpenGLContext;
    g_shareContext->setFormat(QSurfaceFormat::defaultFormat());
    if (!g_shareContext->create()) VQ_LOG("%s", "no OpenGL context to share with the web view: it draws in software");
    qt_gl_set_global_share_context(g_shareContext);
    qAddPostRoutine(DeleteShareContext);
}

// The module's entry point, loaded on first use; null (with one log line) when no
// candidate gives one.
CreateWebviewBrowserFn LoadBrowserModule() {
    if (g_createBrowser != nullptr) return g_createBrowser;
    std::string reasons;
    for (const std::string& path : ModuleCandidates()) {
        if (!reasons.empty()) reasons += "; ";
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            reasons += path + ": not found";
            continue;
        }
        ShareOpenGLContexts();
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = ::dlerror();
            reasons += path + ": " + (error != nullptr ? error : "cannot be loaded");
            continue;
        }
        // A module of another kind stays loaded too: its libraries may have started.
        auto entry = reinterpret_cast<CreateWebviewBrowserFn>(::dlsym(module, VQ_WEBVIEW_MODULE_ENTRY));
        if (entry == nullptr) {
            reasons += path + ": no entry point " VQ_WEBVIEW_MODULE_ENTRY;
            continue;
        }
        g_createBrowser = entry;
        return entry;
    }
    if (reasons.empty()) reasons = "no place to look";
    VQ_LOG("the web view's module cannot be loaded, the view shows nothing: %s", PrintableForLog(reasons).c_str());
    return nullptr;
}

} // namespace

struct CWebviewHtml::Private {
    std::unique_ptr<WebviewBrowser> browser;
    std::function<bool(const std::string&)> opener;
};

void CWebviewHtml::SetModulePath(const std::string& path) {
    g_modulePath = path;
}

CWebviewHtml::CWebviewHtml(QWidget* parent) : QWidget(parent), m(std::make_unique<Private>()) {
    // The browser covers the view: the view paints no background of its own.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

CWebviewHtml::~CWebviewHtml() {
    // The browser, a child widget, goes while the view is still whole.
    m->browser.reset();
}

bool CWebviewHtml::Create(QWidget* parent, const QRect& rect) {
    if (m->browser != nullptr) return false;
    CreateWebviewBrowserFn createBrowser = LoadBrowserModule();
    if (createBrowser == nullptr) return false;
    if (parent != parentWidget()) setParent(parent);
    setGeometry(rect);

    m->browser.reset(createBrowser(kWebviewModuleVersion, &kServices, this,
                                   [this](const QVariant& argument) { CallOpenURL(argument); }));
    if (m->browser == nullptr) {
        VQ_LOG("the web view's module is of another version than %d: the view shows nothing", kWebviewModuleVersion);
        return false;
    }
    QWidget* browser = m->browser->Widget();
    browser->setObjectName(QStringLiteral("browser%1").arg(BROWSER_CONTROL_ID));
    PlaceBrowser();
    browser->show();
    return true;
}

void CWebviewHtml::Navigate(const QUrl& url) {
    if (m->browser != nullptr) m->browser->Navigate(url);
}

QWebEngineView* CWebviewHtml::Browser() const {
    return m->browser != nullptr ? m->browser->View() : nullptr;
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
    m->browser->Widget()->setGeometry(QRect(rect().topLeft(), QSize(BROWSER_WIDTH, BROWSER_HEIGHT)));
}
