/*
 * Checks that each log call adds one stamped line to Launch.log in the current folder, and that
 * lines go elsewhere when standard output or another target is chosen. The tests write through
 * WriteLog, the macros or a guarded thread that fails, then read the file back with Lines. Message
 * takes the stamp off, after ParseStamp has checked its form, so texts can be compared without
 * knowing the time. The environment variable, the log target and the standard error descriptor
 * belong to the whole process, so the tests that change them set them back for the tests that
 * follow.
 */
#include "util/Log.h"
#include "util/GuardedThread.h"

#include "platform/FileSystem.h"
#include "platform/Time.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Runs each test in a fresh temporary folder, since the log is written to the
// current folder.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cwd.Enter("vqlog-"));
        m_dir = m_cwd.Path();
    }
    void TearDown() override { EXPECT_TRUE(m_cwd.Leave()); }
    // Splits the log at its line feeds. A last piece without a line feed gets a visible marker, so
    // comparing it with the expected text fails: "one\ntwo" gives "one" and "two<no line feed>".
    // An empty line counts as a line, while the line feed at the very end adds none.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::string text = ReadTestFile(m_dir + "/Launch.log");
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t nl = text.find('\n', start);
            if (nl == std::string::npos) {
                lines.push_back(text.substr(start) + "<no line feed>");
                break;
            }
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        return lines;
    }
    TempCurrentDir m_cwd;
    std::string m_dir;
};

// Parses the stamp "[dd_hh:mm:ss]: " at the start of a line into its four numbers.
bool ParseStamp(const std::string& line, int numbers[4]) {
    // A '0' in the shape stands for one digit; the other characters, the closing blank included,
    // must match as they are. Only the form is checked, so 99 would pass as an hour.
    const std::string shape = "[00_00:00:00]: ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
    }
    // Number k has its two digits at 1 + 3k and 2 + 3k, since each pair is followed by one
    // separator: "[07_09:05:03]: " gives 7, 9, 5 and 3.
    for (int k = 0; k < 4; ++k) numbers[k] = (line[1 + 3 * k] - '0') * 10 + (line[2 + 3 * k] - '0');
    return true;
}

// Gives the text after the stamp. A line without a stamp comes back inside a marker, so the
// caller's comparison fails and shows the whole line.
std::string Message(const std::string& line) {
    int numbers[4];
    if (!ParseStamp(line, numbers)) return "<no stamp: " + line + ">";
    return line.substr(std::string("[00_00:00:00]: ").size());
}

TEST_F(LogTest, FirstCallCreatesTheFileWithOneLine) {
    struct stat st;
    // The fresh folder must hold no log yet; otherwise the test would not show that the first call
    // creates it.
    ASSERT_NE(stat("Launch.log", &st), 0);
    WriteLog("FILE=%s,LINE=%d ,open failed", "patch/VqPatchUser.cpp", 42);
    std::string text = ReadTestFile(m_dir + "/Launch.log");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos) << "lines end with a line feed only";
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Message(lines[0]), "FILE=patch/VqPatchUser.cpp,LINE=42 ,open failed");
}

TEST_F(LogTest, LinesAreAppended) {
    WriteLog("%s", "one");
    WriteLog("%s", "two");
    WriteLog("three %d", 3);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Message(lines[0]), "one");
    EXPECT_EQ(Message(lines[1]), "two");
    EXPECT_EQ(Message(lines[2]), "three 3");
}

TEST_F(LogTest, MessageTexts) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {std::string(1500, 'x'), std::string(1023, 'x')}, // cut after 1023 bytes
        {std::string(1023, 'y'), std::string(1023, 'y')},
        {"", ""},
        {"100%d done %s %%", "100%d done %s %%"}, // through "%s": written literally
        {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},
    };
    for (const auto& c : cases) WriteLog("%s", c.text.c_str());
    auto lines = Lines();
    // One line per case, the empty text included. The count is checked first because the loop
    // below indexes lines by case.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Message(lines[i]), cases[i].expected) << "case " << i;
    // The empty message ends right after "]: ".
    EXPECT_EQ(lines[2].size(), std::string("[07_09:05:03]: ").size());
}

TEST_F(LogTest, StampIsDayHourMinuteSecondOfLocalTime) {
    std::time_t before = std::time(nullptr);
    WriteLog("%s", "stamp");
    std::time_t after = std::time(nullptr);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    int n[4];
    ASSERT_TRUE(ParseStamp(lines[0], n)) << lines[0];
    bool matched = false;
    // The clock may tick during the call, so the stamp may match any second from before to after.
    // Going through whole times also covers a change of minute, hour or day between the two.
    for (std::time_t t = before; t <= after; ++t) {
        std::tm tm{};
        ASSERT_TRUE(LocalTimeOf(t, tm));
        if (n[0] == tm.tm_mday && n[1] == tm.tm_hour && n[2] == tm.tm_min && n[3] == tm.tm_sec) matched = true;
    }
    EXPECT_TRUE(matched) << lines[0];
}

TEST_F(LogTest, UnwritableLogIsIgnored) {
    // Root may write read-only files, so the log's name is taken by a folder.
    ASSERT_TRUE(MakeFolder("Launch.log"));
    WriteLog("%s", "lost");
    WriteLog("FILE=%s,LINE=%d ,x", "a.cpp", 1);
    EXPECT_TRUE(QueryPath("Launch.log").IsFolder());
    EXPECT_TRUE(RemoveEmptyFolder("Launch.log")) << "the folder stays empty";
}

// The lines name the device and the player's click: they reach standard output
// only when asked for.
TEST_F(LogTest, StandardOutputGetsLinesOnlyWhenAsked) {
    const char* old = std::getenv("VQ_LOG_STDOUT");
    // The value is copied because changing the variable may invalidate the pointer from getenv.
    // After the loop, old is used only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    struct Case {
        const char* setting; // nullptr: unset
        bool copied;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}};
    for (const auto& c : cases) {
        if (c.setting)
            SetTestEnv("VQ_LOG_STDOUT", c.setting);
        else
            UnsetTestEnv("VQ_LOG_STDOUT");
        // Capturing anew for each case keeps one setting's output out of the next. The expected
        // copy has no stamp, unlike the line in the file.
        testing::internal::CaptureStdout();
        WriteLog("deviceid %s", "UNITYPC-secret");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.copied ? "deviceid UNITYPC-secret\n" : "") << (c.setting ? c.setting : "unset");
    }
    if (old)
        SetTestEnv("VQ_LOG_STDOUT", saved);
    else
        UnsetTestEnv("VQ_LOG_STDOUT");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u); // the file gets every line either way
    for (const auto& line : lines) EXPECT_EQ(Message(line), "deviceid UNITYPC-secret");
}

TEST_F(LogTest, ConcurrentLinesNeverMix) {
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // A different letter per thread makes foreign bytes in a line visible. With the digit
            // and the blank a message has 902 bytes, below the cut at 1023, so a shorter line
            // means damage.
            std::string body(900, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) WriteLog("%d %s", t, body.c_str());
        });
    }
    for (auto& th : threads) th.join();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    int counts[kThreads] = {};
    for (const auto& line : lines) {
        std::string msg = Message(line);
        // This has to hold before msg[0] and substr(2) are used below; a line without a stamp
        // fails here too, as the marker changes its length.
        ASSERT_EQ(msg.size(), 902u) << line.substr(0, 60);
        int t = msg[0] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(msg.substr(2), std::string(900, static_cast<char>('a' + t)));
        // Counting per thread shows that no thread's line was lost in favour of another's, which
        // the total of 1200 alone would not.
        ++counts[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kLines);
}

} // namespace

namespace {

TEST_F(LogTest, MacrosNameTheSourceAndLine) {
    // Must stay directly above the VQ_LOG call: __LINE__ + 1 is that call's line, and line + 1 is
    // the VQ_LOG_SPACED call below it. A line put between them breaks the expected texts.
    const int line = __LINE__ + 1;
    VQ_LOG("value=%d", 7);
    VQ_LOG_SPACED("no arguments");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Message(lines[0]), "FILE=tests/util/LogTest.cpp,LINE=" + std::to_string(line) + " ,value=7");
    EXPECT_EQ(Message(lines[1]), "FILE =tests/util/LogTest.cpp, Line =" + std::to_string(line + 1) + ",no arguments");
}

TEST_F(LogTest, GuardedThreadLogsAnEscapedExceptionAndTellsItsOwner) {
    std::string told;
    auto failing = StartGuardedThread(
        "test worker", [] { throw std::runtime_error("boom"); }, [&told](const std::string& what) { told = what; });
    ASSERT_TRUE(failing);
    // The worker writes told through a reference, so it is read only after the wait has succeeded.
    ASSERT_TRUE(failing->Wait(5000));
    EXPECT_EQ(told, "boom");

    bool ran = false;
    auto quiet = StartGuardedThread("quiet worker", [&ran] { ran = true; });
    ASSERT_TRUE(quiet);
    ASSERT_TRUE(quiet->Wait(5000));
    EXPECT_TRUE(ran);

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u) << "a thread that ends normally logs nothing";
    const std::string message = Message(lines[0]);
    // rfind with position 0 tests for a prefix. The line number after it is left open, so edits to
    // GuardedThread.cpp do not break the test.
    EXPECT_EQ(message.rfind("FILE=util/GuardedThread.cpp,LINE=", 0), 0u) << message;
    EXPECT_NE(message.find(" ,test worker error: boom"), std::string::npos) << message;
}

} // namespace

// A tool's log: stamped lines on standard error, or none; the file is not created
// either way, and the launcher's file comes back with its target.
TEST_F(LogTest, TargetsOtherThanTheFileLeaveNoFile) {
    // Keeps a second descriptor for the real standard error, so that it can be put back after
    // descriptor 2 has been pointed at a file.
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    const std::string errPath = m_dir + "/stderr.txt";
    FILE* err = std::fopen(errPath.c_str(), "w");
    ASSERT_NE(err, nullptr);
    dup2(fileno(err), STDERR_FILENO);
    SetLogTarget(LogTarget::StandardError);
    WriteLog("to standard error %d", 1);
    SetLogTarget(LogTarget::Nowhere);
    WriteLog("to nowhere %d", 2);
    SetLogTarget(LogTarget::LaunchLog);
    // Standard error is restored before the checks, so their failure messages do not end up in the
    // captured file.
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(err);
    const std::string text = ReadTestFile(errPath);

    int numbers[4];
    // The whole text can be passed, since ParseStamp looks at the start and ignores what follows.
    EXPECT_TRUE(ParseStamp(text, numbers)) << text;
    // Standard error is a text stream on Windows: its lines end with CR LF there.
    EXPECT_EQ(Message(text.substr(0, text.find_first_of("\r\n"))), "to standard error 1") << text;
    EXPECT_EQ(text.find("nowhere"), std::string::npos) << text;
    struct stat st;
    // Checked before the next WriteLog, which creates the file because the target is LaunchLog
    // again.
    EXPECT_NE(stat("Launch.log", &st), 0);
    WriteLog("to the file");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Message(Lines()[0]), "to the file");
}
