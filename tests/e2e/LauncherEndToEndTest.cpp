// The real launcher from an empty installation: Launcher.exe relaunches itself as
// Launch.bin, the self-update fetches a new file and restarts the launcher, the game
// is installed (the oldest version) and patched to the newest, the start button is
// pressed on the virtual display, the game starts with its argument and the launcher
// ends. nginx serves a tree made by "vqpublish tree"; a scripted server collects the
// analytics uploads.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/prctl.h>

#include "E2eSupport.h"
#include "LauncherEndToEnd.h"
#include "app/DialogFlowView.h"
#include "controls/SkinFont.h"
#include "platform/Registry.h"
#include "signature/UpdateSignature.h"
#include "support/EndToEndTest.h"
#include "support/GameReleases.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {

TEST_F(LauncherEndToEnd, UpdatesItselfInstallsPatchesAndStartsTheGame) {
    ASSERT_NO_FATAL_FAILURE(RunToReady());

    // The self-update replaced the launcher, fetched the new file and restarted the
    // new launcher once.
    EXPECT_EQ(ReadTestFile(m_launcher + "/LauncherNotes.txt"), "launcher 1.0.1 notes");
    EXPECT_EQ(ReadTestFile(m_launcher + "/Launcher.exe"),
              ReadTestFile(m_server + "/LauncherVersion/Launcher_1.0.1/Launcher.exe"));
    EXPECT_NE(ReadTestFile(m_launcher + "/Launch.log.bak").find("NM_LAUNCHER_SELF_PATCH_DONE"), std::string::npos);

    // Installed as 1.0, patched along 1.0 -> 1.1 -> 1.2: the game folder is the
    // published 1.2 byte for byte (its signatures stay on the server).
    EXPECT_TRUE(
        SameTree(Snapshot(m_game, {"launcher"}), Snapshot(m_server + "/GameVersion/Game_1.2", {"GameInfo.ini.sig"})));

    // Progress events of each download, at most one per ten points.
    const std::vector<ReceivedEvent> events = ReceivedEvents(m_collector.Requests());
    for (const char* progress : {"LE_UpdateSelfDown", "LE_CPDownPage", "LE_GamePatchDown"}) {
        int count = 0;
        for (const ReceivedEvent& e : events) {
            if (e.name != progress) continue;
            ++count;
            double value = std::strtod(e.value.c_str(), nullptr);
            EXPECT_TRUE(value >= 10.0 && value <= 100.0) << progress << " " << e.value;
        }
        EXPECT_GE(count, 1) << progress;
    }

    // The start button starts the game with the renderer switch, in its own folder,
    // and the launcher ends.
    m_collector.ClearRequests();
    Click(kStartButtonX, kStartButtonY);
    const std::string started = m_game + "/client/started.txt";
    auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (Clock::now() < deadline && ReadTestFile(started).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string report = ReadTestFile(started);
    ASSERT_FALSE(report.empty()) << "the game was not started";
    EXPECT_NE(report.find("working folder: " + fs::canonical(m_game + "/client").string() + "\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("arguments: 1\nargument 1: -force-d3d12\n"), std::string::npos) << report;
    EXPECT_NE(Log().find("start patch vexlo= ..\\client ,cmdline =..\\client\\QUORVENTIDE.exe -force-d3d12"),
              std::string::npos);

    EXPECT_TRUE(WaitUntilLauncherEnded(kEndTimeoutMs)) << "the launcher did not end after starting the game";
    EXPECT_TRUE(InPhases(WaitForMilestones(1), {{"LE_GameStartSuccess"}}));
}

TEST_F(LauncherEndToEnd, MissingGameExecutableIsReportedAndTheLauncherEndsAfterTheBox) {
    ASSERT_NO_FATAL_FAILURE(RunToReady());
    ASSERT_TRUE(fs::remove(m_game + "/client/QUORVENTIDE.exe"));
    m_collector.ClearRequests();

    Click(kStartButtonX, kStartButtonY);
    // The box tells the player; the launcher waits for the answer.
    const std::string box = WaitForWindow("提示", kStartTimeoutMs);
    ASSERT_FALSE(box.empty()) << "no box after the failed start";
    EXPECT_TRUE(InPhases(WaitForMilestones(1), {{"LE_GameStartError(2)"}}));
    EXPECT_FALSE(LauncherPids().empty());

    // Its OK button: 218 x 41 at (94, 220) in the box.
    auto [x, y] = WindowPosition(box);
    ASSERT_GE(x, 0);
    Click(x + 94 + 109, y + 220 + 20);
    EXPECT_TRUE(WaitUntilLauncherEnded(kEndTimeoutMs)) << "the launcher did not end after the box";
    EXPECT_FALSE(fs::exists(m_game + "/client/started.txt"));
}

} // namespace

namespace {

TEST_F(LauncherEndToEnd, ServerLostDuringTheInstallLeavesTheWindowWithItsTexts) {
    // The install package breaks off after a few bytes on every attempt.
    ASSERT_NO_FATAL_FAILURE(ServeFaultyTreeAndLayOut(R"(, "mode": "reset", "reset_after": 2000)"));

    int pid =
        Spawn(m_launcher + "/Launcher.exe", {}, m_launcher, LauncherEnvironment(), m_root + "/launcher-output.txt");
    ASSERT_GT(pid, 0);
    const std::vector<std::vector<std::string>> expected = {{"LE_LauncherStart", "LE_UpdateSelfStart",
                                                             "LE_UpdateSelfNoNeed", "LE_InstallWithMode(compression)",
                                                             "LE_StartCPInstall", "LE_InstallByCPFail(down page)"}};
    EXPECT_TRUE(InPhases(WaitForMilestones(expected[0].size()), expected));
    EXPECT_TRUE(WaitForChild(pid, 1000));

    // The failure is an event only: no box, the launcher stays with the install's
    // texts until the player closes it, and nothing of the game was put in place.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(WaitForWindow("提示", 1000).empty());
    EXPECT_FALSE(LauncherPids().empty()) << "the launcher ended after a failed download";
    EXPECT_FALSE(fs::exists(m_game + "/GameInfo.ini"));
    EXPECT_FALSE(fs::exists(m_game + "/client/QUORVENTIDE.exe"));
    EXPECT_EQ(Log().find(LAUNCHER_READY_LOG_LINE), std::string::npos);
}

} // namespace

namespace {

TEST_F(LauncherEndToEnd, QuitDuringTheInstallEndsTheLauncherCleanly) {
    // The install package trickles in, so the install is still running when the
    // player quits through the close button's prompt.
    ASSERT_NO_FATAL_FAILURE(ServeFaultyTreeAndLayOut(R"(, "mode": "drip", "drip_interval": 0.2)"));
    // The copy the installed launcher starts becomes our child, so its end is seen.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct NoSubreaper {
        ~NoSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } noSubreaper;

    int pid =
        Spawn(m_launcher + "/Launcher.exe", {}, m_launcher, LauncherEnvironment(), m_root + "/launcher-output.txt");
    ASSERT_GT(pid, 0);
    // The installed launcher only starts the copy and ends.
    EXPECT_TRUE(WaitForChild(pid, 10000));
    auto deadline = Clock::now() + std::chrono::milliseconds(kEventsTimeoutMs);
    bool downloading = false;
    while (!downloading && Clock::now() < deadline) {
        // The download step logs each transfer as it begins.
        downloading = Log().find("install_0.zip") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(downloading) << "the install did not begin its download";
    std::vector<int> copies = LauncherPids();
    ASSERT_EQ(copies.size(), 1u);

    // The close button (42 x 42 at (1218, 23)) asks; quit (218 x 41 at (94, 220) in
    // the box) ends the launcher although the install still runs.
    Click(1218 + 21, 23 + 21);
    const std::string box = WaitForWindow("提示", kStartTimeoutMs);
    ASSERT_FALSE(box.empty()) << "no prompt after the close button";
    auto [x, y] = WindowPosition(box);
    ASSERT_GE(x, 0);
    Click(x + 94 + 109, y + 220 + 20);

    int code = -1;
    ASSERT_TRUE(WaitForChild(copies[0], kEndTimeoutMs, &code)) << "the launcher did not end after the quit answer";
    // 128 + n: ended by signal n (a crash on the way out).
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(m_game + "/GameInfo.ini"));
}

} // namespace

namespace {

std::uint32_t LittleEndian(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

TEST_F(LauncherEndToEnd, DamagedInstallPackageFallsBackToTheFileByFileInstall) {
    // The newest version's install in three packages; one byte of the second
    // package's first entry is flipped after packing, and the description carries
    // the MD5 of the damaged package, so only the entry's CRC-32 can tell.
    const std::string game = ReadTestFile(VQ_DEMO_GAME_PATH);
    ASSERT_FALSE(game.empty());
    std::string output;
    ASSERT_EQ(RunTool(VQ_PUBLISH_EXE,
                      {"tree", "--out", m_server, "1.0=" + Source("v1.0", Release10(game)),
                       "1.1=" + Source("v1.1", Release11(game))},
                      MakeEnvironment({}), 120000, &output),
              0)
        << output;
    const std::string page = m_server + "/InstallVersion/InstallPage_1.1";
    fs::remove_all(page);
    ASSERT_EQ(RunTool(VQ_PUBLISH_EXE,
                      {"install", "--version", "1.1", "--out", page, "--package-size", "300K",
                       m_server + "/GameVersion/Game_1.1"},
                      MakeEnvironment({}), 120000, &output),
              0)
        << output;
    const std::string package = page + "/install_1.zip";
    std::string zip = ReadTestFile(package);
    ASSERT_GT(zip.size(), 1000u);
    ASSERT_EQ(LittleEndian(zip, 0, 4), 0x04034b50u);
    const std::size_t data = 30 + LittleEndian(zip, 26, 2) + LittleEndian(zip, 28, 2);
    const std::size_t packed = LittleEndian(zip, 18, 4);
    ASSERT_GT(packed, 100u);
    zip[data + packed / 2] ^= 0x10;
    ASSERT_TRUE(WriteTestFile(package, zip));
    std::string md5;
    ASSERT_EQ(RunTool("/usr/bin/md5sum", {package}, MakeEnvironment({}), 10000, &md5), 0);
    md5 = md5.substr(0, 32);
    for (char& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string infoPath = page + "/intallinfo_1.1.ini";
    std::string info = ReadTestFile(infoPath);
    const std::size_t line = info.find("Package1=install_1.zip,");
    ASSERT_NE(line, std::string::npos) << info;
    const std::size_t end = info.find('\n', line);
    const std::size_t comma = info.rfind(',', end);
    info.replace(comma + 1, 32, md5);
    ASSERT_TRUE(WriteTestFile(infoPath, info));

    std::string error;
    ASSERT_TRUE(m_nginx.Start(m_server, &error)) << error;
    ASSERT_TRUE(m_collector.Start(
        R"({"/kt-bi-log-service/UploadHttpServlet": {"methods": {"POST": {"status": 200, "body": "0"}}}})", &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(LayOut());
    // The self-update is not the subject here.
    ASSERT_TRUE(
        WriteTestFile(m_launcher + "/launcher.ini", ReadTestFile(m_launcher + "/launcher.ini") + "[debug]\ndebug=1\n"));

    int pid =
        Spawn(m_launcher + "/Launcher.exe", {}, m_launcher, LauncherEnvironment(), m_root + "/launcher-output.txt");
    ASSERT_GT(pid, 0);
    // The unpack fails; the player is asked whether to use the backup download mode.
    const std::string box = WaitForWindow("提示", kReadyTimeoutMs);
    ASSERT_FALSE(box.empty()) << "no install-failed prompt";
    const std::vector<std::vector<std::string>> untilPrompt = {
        {"LE_LauncherStart", "LE_UpdateSelfStart", "LE_UpdateSelfNoNeed", "LE_InstallWithMode(compression)",
         "LE_StartCPInstall", "LE_InstallByCPFail(unzip pageinner)"}};
    EXPECT_TRUE(InPhases(WaitForMilestones(untilPrompt[0].size()), untilPrompt));
    EXPECT_FALSE(fs::exists(m_game + "/GameInfo.ini"));

    // OK: the repair installs the game file by file, the patch finds nothing to do.
    m_collector.ClearRequests();
    auto [x, y] = WindowPosition(box);
    ASSERT_GE(x, 0);
    Click(x + 94 + 109, y + 220 + 20);
    ASSERT_TRUE(WaitForReady()) << "the launcher did not reach the ready state";
    EXPECT_TRUE(SameTree(Snapshot(m_game, {"launcher"}), Snapshot(m_server + "/GameVersion/Game_1.1")));
    // Events posted moments apart may arrive in either order: one phase.
    const std::vector<std::vector<std::string>> afterPrompt = {
        {"LE_InstallByCPFail(unzip page)", "LE_StartRPInstall", "LE_RPInstallVersion(1.1)", "LE_RPInstallSuccess",
         "LE_GameCheckUpdate", "LE_GamePatchVersion(1.1)", "LE_GamePatchNoNeed"}};
    EXPECT_TRUE(InPhases(WaitForMilestones(7), afterPrompt));
}

} // namespace

namespace {

// What the screenshot tests share: a Qt application to draw with, the skin font and
// background, a screenshot of the virtual display, and a pixel comparison.
void EnsureDrawingApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 3;
        static char a0[] = "test_e2e", a1[] = "-platform", a2[] = "offscreen";
        static char* argv[] = {a0, a1, a2, nullptr};
        new QApplication(argc, argv);
    }
    InstallSkinFontSubstitution();
}

QImage SkinBackground() {
    return QImage(QStringLiteral(VQ_SOURCE_DIR "/res/bmp/130.png")).convertToFormat(QImage::Format_RGB32);
}

// The label's piece of the background with text drawn as the window draws it.
QImage DrawnLabel(const QImage& skin, const QRect& label, const QFont& font, const QString& text) {
    QImage image = skin.copy(label);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(QPoint(0, 0), label.size()), Qt::AlignLeft | Qt::AlignTop, text);
    return image;
}

// Pixels of columns [x0, x1) that differ clearly between two images of one size.
int DifferingPixels(const QImage& a, const QImage& b, int x0, int x1) {
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, a.width()); ++x) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60)
                ++differ;
        }
    return differ;
}

// The window on the virtual display while a 20 MB package comes in slowly: the
// progress text is drawn whole, with room to spare before the start button, and
// the bar is painted at the percentage the text begins with.
TEST_F(LauncherEndToEnd, InstallProgressTextIsWholeAndTheBarMatchesIt) {
    if (!HaveProgram("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
    ASSERT_NO_FATAL_FAILURE(ServeFaultyTreeAndLayOut(R"(, "mode": "drip", "drip_interval": 0.1, "drip_bytes": 120000)",
                                                     {{"data/big.pak", Blob(20u << 20, 11)}}));
    int pid =
        Spawn(m_launcher + "/Launcher.exe", {}, m_launcher, LauncherEnvironment(), m_root + "/launcher-output.txt");
    ASSERT_GT(pid, 0);
    auto deadline = Clock::now() + std::chrono::milliseconds(kEventsTimeoutMs);
    while (Log().find("install_0.zip") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(Log().find("install_0.zip"), std::string::npos) << "the install did not begin its download";

    // The same text drawn here, off screen, over the same piece of the skin.
    EnsureDrawingApplication();
    const QFont font = MakeSkinFont(18, 400);
    const QImage skin = SkinBackground();
    const QRect label(530, 625, 455, 20);
    auto drawn = [&](const QString& text) { return DrawnLabel(skin, label, font, text); };
    auto inked = DifferingPixels;

    bool matched = false;
    std::string seen;
    for (int attempt = 0; attempt < 20 && !matched; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        QImage shot;
        ASSERT_NO_FATAL_FAILURE(Screenshot(m_root + "/install-progress.png", shot));
        // The bar: 842 x 15 at (33, 645), its inner part one pixel in; the fill is the
        // tile, the rest a flat dark colour.
        int filled = 0;
        while (filled < 840 && shot.pixel(34 + filled, 652) != qRgb(62, 60, 58)) ++filled;
        const QImage text = shot.copy(label);
        const QImage bare = skin.copy(label);
        // Where the drawn text ends: the last column with ink.
        int last = -1;
        for (int x = 0; x < label.width(); ++x)
            if (inked(text, bare, x, x + 1) > 0) last = x;
        if (last < 0) continue; // no text yet
        // The whole text leaves room before the start button.
        EXPECT_LT(label.left() + last, 985 - 20);
        // Which percentage the text begins with: the one whose drawing matches the
        // screen, among those the bar's width allows.
        for (int percent = 2; percent <= 98 && !matched; ++percent) {
            if (filled != static_cast<int>(840 / 100.0 * percent)) continue;
            for (int hundredths = 0; hundredths < 100 && !matched; ++hundredths) {
                const QString start = QStringLiteral("%1.%2%(").arg(percent).arg(hundredths, 2, 10, QLatin1Char('0'));
                const int width = QFontMetrics(font).horizontalAdvance(start);
                matched = inked(drawn(start), text, 0, width - 2) <= 4;
            }
        }
        seen += " filled=" + std::to_string(filled) + ",last=" + std::to_string(last);
    }
    EXPECT_TRUE(matched) << "no screenshot showed a text that starts with the bar's percentage:" << seen;
}

// A repair of a file with a long name, on the virtual display: the status line
// keeps the name's end, its middle giving way to an ellipsis.
TEST_F(LauncherEndToEnd, RepairLineShowsTheEndOfALongFileName) {
    if (!HaveProgram("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
    const std::string name = "a_file_whose_name_is_far_too_long_for_the_status_line_of_the_window_TAILEND.dat";
    ASSERT_NO_FATAL_FAILURE(ServeFaultyTreeAndLayOut("", {{"data/" + name, Blob(3u << 20, 12)}}, name,
                                                     R"(, "mode": "drip", "drip_interval": 0.1, "drip_bytes": 60000)"));
    int pid =
        Spawn(m_launcher + "/Launcher.exe", {}, m_launcher, LauncherEnvironment(), m_root + "/launcher-output.txt");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForReady()) << "the launcher did not reach the ready state";
    // The file is damaged; the player asks for a repair and confirms it.
    ASSERT_TRUE(WriteTestFile(m_game + "/data/" + name, "damaged"));
    Click(1208 + 21, 120 + 21);
    const std::string box = WaitForWindow("修復提示", kStartTimeoutMs);
    ASSERT_FALSE(box.empty()) << "no repair question";
    auto [x, y] = WindowPosition(box);
    ASSERT_GE(x, 0);
    Click(x + 94 + 109, y + 220 + 20);
    auto deadline = Clock::now() + std::chrono::milliseconds(kEventsTimeoutMs);
    while (Log().find(name) == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(Log().find(name), std::string::npos) << "the repair did not fetch the file";

    // The status line as the window draws it: "修復檔案:  " and the name shortened in
    // its middle so that it fits the label.
    EnsureDrawingApplication();
    const QFont font = MakeSkinFont(18, 400);
    const QRect label(33, 625, 397, 20);
    const QString full = QStringLiteral("修復檔案:  ") + QString::fromStdString(name);
    const QString shown = QFontMetrics(font).elidedText(full, Qt::ElideMiddle, label.width());
    ASSERT_TRUE(shown.endsWith(QStringLiteral("TAILEND.dat"))) << shown.toStdString();
    ASSERT_NE(shown, full);
    const QImage expected = DrawnLabel(SkinBackground(), label, font, shown);
    // The screen shows the shortened text: its right end (the name's end) matches.
    const int tail = QFontMetrics(font).horizontalAdvance(QStringLiteral("TAILEND.dat"));
    const int right = QFontMetrics(font).horizontalAdvance(shown);
    bool matched = false;
    std::string seen;
    for (int attempt = 0; attempt < 20 && !matched; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QImage shot;
        ASSERT_NO_FATAL_FAILURE(Screenshot(m_root + "/repair-line.png", shot));
        const int differ = DifferingPixels(shot.copy(label), expected, right - tail, right);
        matched = differ <= 4;
        seen += " " + std::to_string(differ);
    }
    EXPECT_TRUE(matched) << "no screenshot showed the name's end; differing pixels:" << seen;
}

} // namespace
