// The real launcher on a virtual X display (run by the test_launcher_start_xvfb entry
// under xvfb-run): the window at (0, 0) with its skin and outline, the close prompt
// with its Chinese texts, quitting from the prompt and from the tray menu. The
// screenshots stay in the build folder.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LaunchSupport.h"
#include "app/KTMsgBox.h"
#include "controls/SkinFont.h"

namespace {

const QString kArtefactDir = QStringLiteral(VQ_BINARY_DIR "/tests/launcher-start");

QString Run(const QString& program, const QStringList& args, int timeoutMs = 10000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList Windows(const QStringList& searchArgs) {
    QStringList ids = Run("xdotool", QStringList{"search"} + searchArgs).split('\n', Qt::SkipEmptyParts);
    return ids;
}

// Waits for a visible window with this exact name; its id or empty.
QString WaitForWindow(const QString& name, int timeoutMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QStringList ids = Windows({"--onlyvisible", "--name", "^" + name + "$"});
        if (!ids.isEmpty()) return ids.front();
        QThread::msleep(100);
    }
    return QString();
}

// Waits until the window is shown (or hidden, with shown false); true when it came to that.
bool WaitUntilShown(const QString& window, bool shown, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    do {
        if (Windows({"--onlyvisible", "--name", ".*"}).contains(window) == shown) return true;
        QThread::msleep(100);
    } while (timer.elapsed() < timeoutMs);
    return false;
}

QRect Geometry(const QString& window) {
    QString out = Run("xdotool", {"getwindowgeometry", "--shell", window});
    auto value = [&](const char* key) {
        QRegularExpression re(QStringLiteral("%1=(-?\\d+)").arg(key));
        return re.match(out).captured(1).toInt();
    };
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
}

void ClickAt(QPoint p, int button = 1) {
    Run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y()), "click", QString::number(button)});
}

QImage Screenshot(const QString& name) {
    QString path = kArtefactDir + "/" + name;
    Run("import", {"-window", "root", path}, 20000);
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

QImage SourceBitmap(int id) {
    return QImage(QStringLiteral(VQ_SOURCE_DIR "/res/bmp/%1.png").arg(id)).convertToFormat(QImage::Format_RGB32);
}

// Share of the pixels of two pictures of one size that differ by more than a little.
double DifferentShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1.0;
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60)
                ++differ;
        }
    return double(differ) / (a.width() * a.height());
}

// A port on 127.0.0.1 that takes connections and never answers: the launcher's first
// download waits there, so the window stays as it starts while the test looks at it.
class SilentServer {
public:
    SilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 64) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
    }
    ~SilentServer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class XvfbWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("VQ_XVFB_TESTS") || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "runs under xvfb-run (test_launcher_start_xvfb)";
        for (const char* tool : {"xdotool", "import"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is missing";
        }
        if (!QStandardPaths::findExecutable("trayer").isEmpty()) {
            ASSERT_TRUE(StartTray());
        }
        m_folder = std::make_unique<LauncherFolder>();
        ASSERT_NE(0, m_server.Port());
        m_folder->WriteServerConfig(QStringLiteral("http://127.0.0.1:%1/REZUZI").arg(m_server.Port()));
        QProcess installed;
        installed.setProgram(m_folder->File("Launcher.exe"));
        installed.setWorkingDirectory(m_folder->path);
        installed.setProcessEnvironment(LauncherEnvironment(*m_folder, 60000, false));
        installed.setProcessChannelMode(QProcess::ForwardedChannels);
        installed.start();
        ASSERT_TRUE(installed.waitForFinished(10000));
        m_window = WaitForWindow("Launcher");
        ASSERT_FALSE(m_window.isEmpty()) << "the window did not appear";
        QThread::msleep(500); // first paint
    }
    void TearDown() override {
        m_folder.reset();
        StopTray();
    }
    // A system tray (trayer's "panel" window) on the display. Its output goes to the
    // test's own (nothing would read a pipe while the test waits), and a tray that
    // does not show up is started again.
    bool StartTray() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            StopTray();
            m_trayer.setProcessChannelMode(QProcess::ForwardedChannels);
            m_trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                                      "--SetDockType", "true", "--transparent", "false"});
            if (m_trayer.waitForStarted(5000) && !WaitForWindow("panel", 10000).isEmpty()) return true;
            std::fprintf(stderr, "the tray did not appear (attempt %d, trayer %s)\n", attempt + 1,
                         m_trayer.state() == QProcess::NotRunning ? "ended" : "running");
        }
        return false;
    }
    void StopTray() {
        if (m_trayer.state() != QProcess::NotRunning) {
            m_trayer.kill();
            m_trayer.waitForFinished(2000);
        }
    }
    bool CopyEnds(int timeoutMs = 5000) { return WaitUntilNoneRuns(m_folder->File("Launch.bin"), timeoutMs); }

    QProcess m_trayer;
    SilentServer m_server;
    std::unique_ptr<LauncherFolder> m_folder;
    QString m_window;
};

TEST_F(XvfbWindow, AppearsAtTheTopLeftWithItsSkinAndPromptsInChinese) {
    EXPECT_EQ(QRect(0, 0, 1280, 720), Geometry(m_window));
    // The window is up without the web engine, although its module is beside the copy.
    ASSERT_TRUE(QFile::exists(m_folder->File("libvqwebview.so")));
    const std::vector<int> copies = ProcessesRunning(m_folder->File("Launch.bin"));
    ASSERT_EQ(1u, copies.size());
    QFile maps(QStringLiteral("/proc/%1/maps").arg(copies[0]));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Widgets"));
    EXPECT_FALSE(mapped.contains("WebEngine"));
    QImage shot = Screenshot("launcher-window.png");
    QImage skin = SourceBitmap(130);
    ASSERT_FALSE(shot.isNull());
    for (QPoint p : {QPoint(300, 100), QPoint(640, 360), QPoint(1100, 520), QPoint(20, 700)})
        EXPECT_EQ(skin.pixel(p), shot.pixel(p)) << p.x() << "," << p.y();
    // The rounded corners are holes: the root window shows there, not the skin's white.
    for (QPoint p : {QPoint(0, 0), QPoint(1279, 0), QPoint(0, 719), QPoint(1279, 719)})
        EXPECT_NE(qRgb(255, 255, 255), shot.pixel(p)) << p.x() << "," << p.y();
    // The start button is there, disabled.
    QImage disabled = SourceBitmap(143);
    EXPECT_EQ(disabled.pixel(123, 28), shot.pixel(985 + 123, 633 + 28));

    // Close while the self-update may run: the tray question, centred over the window.
    ClickAt({1218 + 21, 23 + 21});
    QString box = WaitForWindow(QString::fromUtf8("提示"));
    ASSERT_FALSE(box.isEmpty());
    QRect boxRect = Geometry(box);
    EXPECT_EQ(QRect(290, 213, 699, 294), boxRect);
    QThread::msleep(500);
    QImage prompt = Screenshot("launcher-close-prompt.png");

    // The texts are glyphs of the Chinese face: the same box drawn here, off screen,
    // looks the same in the title and message areas.
    static int argc = 3;
    static char a0[] = "test", a1[] = "-platform", a2[] = "offscreen";
    static char* argv[] = {a0, a1, a2, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    InstallSkinFontSubstitution();
    KTMsgBox reference(L"\r\n直接退出會中斷遊戲資源下載", L"提示", nullptr, 2);
    QImage drawn = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QRect area : {QRect(143, 8, 400, 68), QRect(44, 93, 607, 110)}) {
        QImage onScreen = prompt.copy(area.translated(boxRect.topLeft()));
        QImage offScreen = drawn.copy(area);
        EXPECT_LT(DifferentShare(onScreen, offScreen), 0.02) << area.y();
        int ink = 0;
        for (int y = 0; y < onScreen.height(); ++y)
            for (int x = 0; x < onScreen.width(); ++x)
                if (qRed(onScreen.pixel(x, y)) > 200 && qBlue(onScreen.pixel(x, y)) > 190) ++ink;
        EXPECT_GT(ink, 150) << area.y();
    }

    // Quit from the prompt ends the launcher.
    ClickAt(boxRect.topLeft() + QPoint(94 + 109, 220 + 20));
    EXPECT_TRUE(CopyEnds());
}

TEST_F(XvfbWindow, TrayMenuQuitEndsTheLauncher) {
    if (m_trayer.state() == QProcess::NotRunning) GTEST_SKIP() << "no tray host";
    EXPECT_FALSE(m_folder->Read("Launch.log").contains("no system tray"));
    QRect panel = Geometry(WaitForWindow("panel"));
    ASSERT_TRUE(panel.isValid());

    // "Minimise to tray" from the close prompt hides the window; a left click on the
    // icon brings it back, and the launcher runs on.
    ClickAt({1218 + 21, 23 + 21});
    QString box = WaitForWindow(QString::fromUtf8("提示"));
    ASSERT_FALSE(box.isEmpty());
    ClickAt(Geometry(box).topLeft() + QPoint(384 + 109, 220 + 20));
    EXPECT_TRUE(WaitUntilShown(m_window, false)) << "the window was not hidden";
    ClickAt(panel.center());
    EXPECT_TRUE(WaitUntilShown(m_window, true)) << "the tray icon did not bring the window back";
    EXPECT_FALSE(ProcessesRunning(m_folder->File("Launch.bin")).empty());
    QThread::msleep(300);
    QStringList before = Windows({"--onlyvisible", "--class", "Launch.bin"});

    ClickAt(panel.center(), 3);
    QString menu;
    QElapsedTimer timer;
    timer.start();
    while (menu.isEmpty() && timer.elapsed() < 5000) {
        for (const QString& id : Windows({"--onlyvisible", "--class", "Launch.bin"}))
            if (!before.contains(id)) menu = id;
        if (menu.isEmpty()) QThread::msleep(50);
    }
    ASSERT_FALSE(menu.isEmpty()) << "the tray menu did not open";
    QThread::msleep(300);
    Screenshot("launcher-tray-menu.png");
    ClickAt(Geometry(menu).center());
    EXPECT_TRUE(CopyEnds());
}

// A second start of the installed launcher brings the hidden window back to the
// screen and ends; no second window appears.
TEST_F(XvfbWindow, SecondStartBringsTheHiddenWindowBack) {
    if (m_trayer.state() == QProcess::NotRunning) GTEST_SKIP() << "no tray host to hide the window to";
    ClickAt({1218 + 21, 23 + 21});
    QString box = WaitForWindow(QString::fromUtf8("提示"));
    ASSERT_FALSE(box.isEmpty());
    ClickAt(Geometry(box).topLeft() + QPoint(384 + 109, 220 + 20));
    ASSERT_TRUE(WaitUntilShown(m_window, false)) << "the window was not hidden";

    QProcess second;
    second.setProgram(m_folder->File("Launcher.exe"));
    second.setWorkingDirectory(m_folder->path);
    second.setProcessEnvironment(LauncherEnvironment(*m_folder, 60000, false));
    second.start();
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(0, second.exitCode());
    EXPECT_TRUE(WaitUntilShown(m_window, true)) << "the second start did not bring the window back";
    EXPECT_EQ(1u, ProcessesRunning(m_folder->File("Launch.bin")).size());
    EXPECT_EQ(1, Windows({"--onlyvisible", "--name", "^Launcher$"}).size());
}

} // namespace
