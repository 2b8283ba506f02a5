// Child processes on Windows: the command line a child splits back into the
// arguments it was given, the program search, the handles it gets, output collected
// without deadlock, finding and ending processes by name.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "WinTestFolder.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "platform/win32/CommandLine.h"

#include <shellapi.h>

namespace {

using namespace std::chrono_literals;
using wintest::Narrow;
using wintest::ReadRaw;
using wintest::ScopedEnvironment;
using wintest::TestFolder;
using wintest::Wide;

std::string OwnFolder() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring own(path, n);
    return Narrow(own.substr(0, own.find_last_of(L'\\')));
}

// The child program built beside this test (child/Child.cpp).
std::string Child() {
    return OwnFolder() + "\\vqwin32child.exe";
}

std::string CopyOfChild(const TestFolder& dir, const std::string& name) {
    const std::string copy = dir / name;
    EXPECT_TRUE(CopyFileW(Wide(Child()).c_str(), Wide(copy).c_str(), FALSE)) << copy;
    return copy;
}

std::vector<std::wstring> SplitBySystem(const std::wstring& line) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    return args;
}

} // namespace

// Each argument as it must stand on the line, and the line split back by the system's
// own splitter into the program and exactly these arguments.
TEST(CommandLineTest, QuotedArgumentsSplitBackAsTheyWere) {
    const struct {
        std::wstring argument, quoted;
    } cases[] = {
        {L"", L"\"\""},
        {L"plain", L"plain"},
        {L"-force-d3d12", L"-force-d3d12"},
        {L"a b", L"\"a b\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"\"", L"\"\\\"\""},
        {L"C:\\Program Files\\Game\\", L"\"C:\\Program Files\\Game\\\\\""}, // the closing quote's backslash doubled
        {L"C:\\Game\\", L"C:\\Game\\"},                                     // nothing to quote: as it is
        {L"a\\\\b", L"a\\\\b"},                                             // backslashes inside stay single
        {L"a\\\"b", L"\"a\\\\\\\"b\""},                                     // one before a quote: 2n+1
        {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},                           // two before a quote: 2n+1
        {L"end\\\\ x\\\\", L"\"end\\\\ x\\\\\\\\\""},                       // two before the closing quote: 2n
        {L"設定 檔案", L"\"設定 檔案\""},
    };
    std::vector<std::wstring> arguments;
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.argument));
        EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
        arguments.push_back(c.argument);
    }
    const std::wstring program = L"C:\\Program Files\\Game\\game.exe";
    const std::vector<std::wstring> split = SplitBySystem(BuildCommandLine(program, arguments));
    ASSERT_EQ(split.size(), arguments.size() + 1);
    EXPECT_EQ(split[0], program);
    for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(split[i + 1], arguments[i]) << i;
}

// The child's own C runtime gives back each argument; it runs in its work folder, and
// a relative program path means the launcher's current folder, not the work folder.
TEST(Win32ProcessTest, ArgumentsArriveAsTheyWereInTheWorkFolder) {
    TestFolder dir;
    ASSERT_TRUE(CreateDirectoryW(Wide(dir / "work").c_str(), nullptr));
    const std::string record = dir / "args.txt";
    const std::vector<std::string> args = {"echo-args", record,     "a b",    "",    "say \"hi\"",
                                           "C:\\x y\\", "back\\\\", "%PATH%", "設定"};
    int error = -1;
    auto child = StartProcess(Child(), args, dir.Path() + "/work", &error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(child->ExitCode(), -1);
    ASSERT_TRUE(child->Wait(10000));
    EXPECT_EQ(child->ExitCode(), 3);
    EXPECT_TRUE(child->Wait(0));
    EXPECT_EQ(ReadRaw(record), dir / "work" + "\na b||say \"hi\"|C:\\x y\\|back\\\\|%PATH%|設定|\n");

    const std::string copy = CopyOfChild(dir, "local.exe");
    wchar_t before[32768];
    GetCurrentDirectoryW(32768, before);
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(dir.Path()).c_str()));
    auto relative = StartProcess(".\\local.exe", {"exit", "7"}, "work", &error);
    SetCurrentDirectoryW(before);
    ASSERT_TRUE(relative) << error;
    ASSERT_TRUE(relative->Wait(10000));
    EXPECT_EQ(relative->ExitCode(), 7);
}

TEST(Win32ProcessTest, StartFailuresReportErrno) {
    TestFolder dir;
    const std::string notProgram = dir.Write("data.exe", "just text, no program");
    const std::string batch = dir.Write("run.bat", "@echo off\r\n");
    struct Case {
        const char* what;
        std::string program;
        std::string workDir;
        int expected;
    } cases[] = {
        {"missing file", dir / "missing.exe", "", ENOENT},
        {"missing tool in PATH", "no-such-tool-vq", "", ENOENT},
        {"empty name", "", "", ENOENT},
        {"a folder", dir.Path(), "", EACCES},
        {"missing work folder", Child(), dir / "nowhere", ENOENT},
        {"work folder is a file", Child(), notProgram, ENOTDIR},
        {"not a program", notProgram, "", ENOEXEC},
        {"a batch file, which only a shell runs", batch, "", ENOEXEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int error = 0;
        EXPECT_EQ(StartProcess(c.program, {"exit", "0"}, c.workDir, &error), nullptr);
        EXPECT_EQ(error, c.expected);
    }
    EXPECT_EQ(StartProcess(dir / "missing.exe", {}, ""), nullptr); // no error pointer
    EXPECT_FALSE(StartsThroughWine(Child()));
}

// A bare name is a program of PATH, with ".exe" added; a file of the current folder
// does not stand in for one.
TEST(Win32ProcessTest, BareNamesComeFromPathOnly) {
    TestFolder dir;
    ASSERT_TRUE(CreateDirectoryW(Wide(dir / "bin").c_str(), nullptr));
    CopyOfChild(dir, "bin\\vqtool.exe");
    CopyOfChild(dir, "onlyhere.exe");
    ScopedEnvironment path("PATH", (dir / "missing" + ";\"" + dir / "bin" + "\";C:\\windows\\system32").c_str());
    for (const char* name : {"vqtool", "vqtool.exe", "VQTOOL.EXE"}) {
        SCOPED_TRACE(name);
        int error = -1;
        auto tool = StartProcess(name, {"exit", "5"}, "", &error);
        ASSERT_TRUE(tool) << error;
        ASSERT_TRUE(tool->Wait(10000));
        EXPECT_EQ(tool->ExitCode(), 5);
    }
    EXPECT_EQ(RunProcess("vqtool", {"exit", "6"}), 6);

    wchar_t before[32768];
    GetCurrentDirectoryW(32768, before);
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(dir.Path()).c_str()));
    int error = 0;
    auto planted = StartProcess("onlyhere", {"exit", "0"}, "", &error);
    SetCurrentDirectoryW(before);
    EXPECT_EQ(planted, nullptr);
    EXPECT_EQ(error, ENOENT);
}

// An inheritable handle of the launcher's (a file another thread is handing to a child
// of its own, say) does not reach the child: only the standard ones do.
TEST(Win32ProcessTest, TheChildGetsNoHandleButTheStandardOnes) {
    TestFolder dir;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const std::string name = "held-" + std::to_string(GetCurrentProcessId()) + ".dat";
    HANDLE file = CreateFileW(Wide(dir / name).c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string value = std::to_string(reinterpret_cast<LONG_PTR>(file));
    int error = -1;
    auto child = StartProcess(Child(), {"check-handle", value, name}, "", &error);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(child->Wait(10000));
    EXPECT_EQ(child->ExitCode(), 0) << "the child holds the file as handle " << value;
    EXPECT_EQ(RunProcess(Child(), {"check-handle", value, name}), 0);

    // The check itself sees a handle that is passed on.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = L"\"" + Wide(Child()) + L"\" check-handle " + Wide(value) + L" " + Wide(name);
    ASSERT_TRUE(CreateProcessW(Wide(Child()).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info));
    WaitForSingleObject(info.hProcess, 10000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_EQ(code, 1u);
    CloseHandle(file);
}

TEST(Win32ProcessTest, RunProcessCollectsBothStreamsWithinTimeout) {
    std::string err, out;
    EXPECT_EQ(RunProcess(Child(), {"streams", "4"}, &err, 10000, &out), 4);
    EXPECT_EQ(err, "to-err\n");
    EXPECT_EQ(out, "to-out\n");
    EXPECT_EQ(RunProcess(Child(), {"streams", "0"}), 0); // nothing collected
    EXPECT_EQ(RunProcess("no-such-tool-vq", {}, &err), -1);

    // More than a pipe holds: read while the child writes.
    EXPECT_EQ(RunProcess(Child(), {"flood", "300000"}, &err, 10000, &out), 0);
    EXPECT_EQ(err.size(), 300000u);
    EXPECT_EQ(out, "");

    // Too slow: killed, -1, and what it wrote so far is kept.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProcess(Child(), {"sleep", "30000", "early"}, &err, 500), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(err, "early\n");

    // A grandchild that keeps the pipe open does not hold up a finished child.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProcess(Child(), {"spawn-sleeper", "3000"}, &err, 10000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_EQ(err, "done\n");
}

TEST(Win32ProcessTest, FindAndTerminateByNamePrefix) {
    TestFolder dir;
    const std::string name = "vqsleeper" + std::to_string(GetCurrentProcessId()) + "-target.exe";
    const std::string program = CopyOfChild(dir, name);
    EXPECT_EQ(FindProcessByNamePrefix(name), nullptr);

    int error = -1;
    auto child = StartProcess(program, {"sleep", "30000"}, "", &error);
    ASSERT_TRUE(child) << error;
    struct Case {
        std::string prefix;
        bool found;
    } cases[] = {
        {name, true},
        {name.substr(0, name.size() - 4), true},                      // without ".exe"
        {"VQSLEEPER" + std::to_string(GetCurrentProcessId()), false}, // case-sensitive
        {name + "x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto found = FindProcessByNamePrefix(c.prefix);
        if (!c.found) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Pid(), child->Pid());
    }
    auto found = FindProcessByNamePrefix(name);
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->Wait(0));
    EXPECT_TRUE(found->Terminate());
    EXPECT_TRUE(found->Wait(5000));
    ASSERT_TRUE(child->Wait(5000));
    EXPECT_EQ(child->ExitCode(), 128 + 9); // a killed child reads as on POSIX
    EXPECT_EQ(FindProcessByNamePrefix(name), nullptr);

    // The own child, terminated through its handle: gone, and gone again.
    auto sleeper = StartProcess(Child(), {"sleep", "30000"}, "", &error);
    ASSERT_TRUE(sleeper) << error;
    EXPECT_FALSE(sleeper->Wait(50));
    EXPECT_TRUE(sleeper->Terminate());
    EXPECT_TRUE(sleeper->Wait(0));
    EXPECT_EQ(sleeper->ExitCode(), 128 + 9);
    EXPECT_TRUE(sleeper->Terminate());
}

TEST(Win32ProcessTest, OwnPathAndCommandLine) {
    const std::string own = GetOwnExecutablePath();
    EXPECT_EQ(own, OwnFolder() + "\\test_platform_win32.exe");
    const std::string line = GetOwnCommandLine();
    EXPECT_NE(line.find("test_platform_win32"), std::string::npos) << line;
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.back(), ' ');
}

// Only web addresses reach the shell, which would open a program or a file as well.
TEST(Win32ShellTest, OnlyWebAddressesAreOpened) {
    for (const char* refused : {"file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe", "notepad", "ftp://host/x",
                                "javascript:alert(1)", "http://", "https:///path", "", "http://host/a b",
                                "\\\\server\\share\\setup.exe", "mailto:a@b"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(OpenUrlInBrowser(refused));
    }
}
