// The web engine is not loaded with the launcher: this program links what the launcher
// links, shows the main window, and finds no library of the engine in its memory map.
// A view whose module cannot be found fails to be created with a log line and leaves
// the engine unloaded; the first view created from the module loads the engine, and
// its page's script reaches the player's browser through window.external.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/CKTLauncherDlg.h"
#include "app/KTMsgBox.h"
#include "app/QtMessageLoop.h"
#include "controls/CWebviewHtml.h"
#include "controls/SkinFont.h"
#include "platform/MessageBox.h"
#include "support/TestServers.h"

namespace {

// The libraries of the web engine mapped into this process.
QStringList EngineLibraries() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(no memory map)")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (!line.contains("WebEngine")) continue;
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (!found.contains(path)) found << path;
    }
    return found;
}

int LogLineCount() {
    QFile log(QStringLiteral("Launch.log"));
    if (!log.open(QIODevice::ReadOnly)) return 0;
    return log.readAll().count('\n');
}

QString LastLogLine() {
    QFile log(QStringLiteral("Launch.log"));
    if (!log.open(QIODevice::ReadOnly)) return QString();
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    return QString::fromUtf8(lines.last());
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

TEST(WebviewLoad, EngineLoadsWithTheFirstCreatedViewOnly) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(0, ::chdir(folder.path().toLocal8Bit().constData()));
    EXPECT_EQ(QStringList(), EngineLibraries()) << "before the application";

    // The application as the launcher makes it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_webview_load";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    InstallSkinFontSubstitution();
    auto loop = std::make_shared<QtMessageLoop>();
    InstallSkinnedMessageBox(loop);

    {
        CKTLauncherDlg dlg(*loop);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QApplication::processEvents();
        EXPECT_EQ(QStringList(), EngineLibraries()) << "with the window shown";

        std::string pages = MakeTempDir("vqpages-");
        ASSERT_FALSE(pages.empty());
        NginxServer nginx;
        std::string error;
        ASSERT_TRUE(nginx.Start(pages, &error)) << error;
        ASSERT_TRUE(WriteTestFile(pages + "/local.html",
                                  "<html><body><script>location.href = 'other.html';</script></body></html>"));
        ASSERT_TRUE(WriteTestFile(pages + "/page.html", "<html><body><script>window.external.CallOpenURL(7);"
                                                        "window.external.CallOpenURL('https://news.example.test/');"
                                                        "</script></body></html>"));

        // No module where it is looked for: no view, one log line, no engine; the
        // window runs on.
        CWebviewHtml::SetModulePath(folder.filePath(QStringLiteral("missing/libvqwebview.so")).toStdString());
        CWebviewHtml missing(&dlg);
        int before = LogLineCount();
        EXPECT_FALSE(missing.Create(&dlg, QRect(10, 10, 300, 200)));
        EXPECT_EQ(before + 1, LogLineCount());
        EXPECT_TRUE(LastLogLine().contains("missing/libvqwebview.so: not found")) << LastLogLine().toStdString();
        EXPECT_EQ(nullptr, missing.Browser());
        missing.Navigate(QUrl(QString::fromStdString(nginx.Url("/page.html"))));
        QApplication::processEvents();
        EXPECT_EQ(QStringList(), EngineLibraries()) << "after a module that was not found";
        EXPECT_TRUE(dlg.isVisible());

        // The module: the engine comes with the first view made from it, and the page's
        // script reaches the opener.
        CWebviewHtml::SetModulePath(VQ_WEBVIEW_MODULE_PATH);
        CWebviewHtml view;
        std::vector<std::string> opened;
        view.SetUrlOpener([&](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        ASSERT_TRUE(view.Create(nullptr, QRect(0, 0, 1000, 700)));
        ASSERT_NE(nullptr, view.Browser());
        const QStringList loaded = EngineLibraries();
        EXPECT_TRUE(loaded.filter(QStringLiteral("libQt6WebEngineCore.so")).size() == 1)
            << loaded.join(' ').toStdString();
        before = LogLineCount();
        view.Navigate(QUrl(QString::fromStdString(nginx.Url("/page.html"))));
        ASSERT_TRUE(WaitFor([&] { return !opened.empty(); }, 20000)) << "the page's call did not arrive";
        EXPECT_EQ(std::vector<std::string>{"https://news.example.test/"}, opened);
        EXPECT_TRUE(WaitFor([&] { return view.isVisible(); }, 20000)) << "a page that loaded shows its view";
        // The number was refused with one line.
        EXPECT_EQ(before + 1, LogLineCount());
        EXPECT_TRUE(LastLogLine().contains("not an address")) << LastLogLine().toStdString();
        // A local page of the owner may not go to another file: the module refuses it
        // with one line in the launcher's log that names the module's source.
        view.Navigate(QUrl::fromLocalFile(QString::fromStdString(pages + "/local.html")));
        ASSERT_TRUE(WaitFor([&] { return LogLineCount() >= before + 2; }, 20000));
        EXPECT_TRUE(LastLogLine().contains("controls/webview/WebviewBrowser.cpp,LINE=")) << LastLogLine().toStdString();
        EXPECT_TRUE(LastLogLine().contains("may not go to file://")) << LastLogLine().toStdString();
        // A second view needs no second load.
        CWebviewHtml second;
        EXPECT_TRUE(second.Create(nullptr, QRect(0, 0, 100, 100)));
        EXPECT_TRUE(missing.Create(&dlg, QRect(10, 10, 300, 200))) << "a later Create tries again";

        nginx.Stop();
        RemoveTree(pages);
    }
    SetMessageBoxHandler({});
    loop->Close();
}

} // namespace
