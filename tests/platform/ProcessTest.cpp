// Child processes, finding and terminating processes by name, and the browser
// opener.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "platform/Process.h"
#include "platform/Shell.h"

namespace {

using namespace std::chrono_literals;

// The body is given as plain shell commands; the interpreter line goes in front of it, so the
// kernel can run the file directly. The path that dir.Write returns is handed on to the caller.
std::string WriteScript(const TempFolder& dir, const std::string& name, const std::string& body) {
    std::string path = dir.Write(name, "#!/bin/sh\n" + body);
    // Without the execute bits a start would fail with EACCES, the very result
    // StartFailuresReportErrno expects for a file that lacks them.
    chmod(path.c_str(), 0755);
    return path;
}

// Sets PATH for one scope.
class ScopedPath {
public:
    // The old value is copied before setenv, because setenv may invalidate the pointer that getenv
    // returned. The variable belongs to the whole process, so child processes started in the scope
    // see the new value too.
    explicit ScopedPath(const std::string& value) {
        if (const char* old = std::getenv("PATH")) {
            m_old = old;
        }
        setenv("PATH", value.c_str(), 1);
    }
    // Running in the destructor, the restore also happens when a failed ASSERT leaves the test
    // early. Nested scopes unwind in reverse order.
    ~ScopedPath() { setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

// Waits up to five seconds for a file to hold something.
std::string WaitForContent(const std::string& path) {
    // 500 rounds of 10 ms make the five seconds. Text without a final newline counts as half
    // written and is read again.
    for (int i = 0; i < 500; ++i) {
        std::string text = TempFolder::Read(path);
        if (!text.empty() && text.back() == '\n') {
            return text;
        }
        std::this_thread::sleep_for(10ms);
    }
    // On a timeout the caller gets whatever is there, so its comparison fails with the partial
    // text in the message.
    return TempFolder::Read(path);
}

} // namespace

TEST(ProcessTest, StartWaitAndExitCode) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "work");
    // The script writes to a relative out.txt, which therefore lands in the work folder. printf
    // repeats its format for each argument, so every argument ends in its own bar.
    const std::string script =
        WriteScript(dir, "tool.sh", "pwd > out.txt\nprintf '%s|' \"$@\" >> out.txt\necho >> out.txt\nexit 3\n");
    // Starting from -1 shows that a successful start really stores 0.
    int error = -1;
    // Arguments arrive as they are, with blanks and quotes; no shell sees them.
    auto child = StartProcess(script, {"a b", "'c'", "$(id)", ";x"}, dir.Path() + "\\work", &error);
    ASSERT_TRUE(child);
    EXPECT_EQ(error, 0);
    // Before any Wait the exit code reads -1, a value no exit status from 0 to 255 can be mistaken
    // for.
    EXPECT_EQ(child->ExitCode(), -1);
    ASSERT_TRUE(child->Wait(5000));
    EXPECT_EQ(child->ExitCode(), 3);
    // The end of the child is remembered: a second Wait with no time to spend still succeeds.
    EXPECT_TRUE(child->Wait(0));
    // The work folder was given with a backslash and pwd prints it with a slash, so the path was
    // converted. $(id) comes back as text, not as the output of a command.
    EXPECT_EQ(TempFolder::Read(dir / "work/out.txt"), dir.Path() + "/work\na b|'c'|$(id)|;x|\n");

    // A relative program path means the launcher's current folder, not workDir.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // tool.sh lies in dir and not in dir/work, so looking it up after the change into the work
    // folder would find nothing.
    auto relative = StartProcess(".\\tool.sh", {}, "work", &error);
    // The folder is restored before the result is checked; a failing ASSERT would otherwise leave
    // later tests in the temporary folder.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(relative);
    ASSERT_TRUE(relative->Wait(5000));
    EXPECT_EQ(relative->ExitCode(), 3);

    // A still running child: Wait times out; a signal gives 128 + signal.
    auto sleeper = StartProcess("sleep", {"30"}, "", &error);
    ASSERT_TRUE(sleeper);
    EXPECT_FALSE(sleeper->Wait(50));
    EXPECT_TRUE(sleeper->Terminate());
    EXPECT_TRUE(sleeper->Wait(5000));
    // 9 is SIGKILL, so the expected code is 137.
    EXPECT_EQ(sleeper->ExitCode(), 128 + 9);
    EXPECT_TRUE(sleeper->Terminate()); // already gone
}

TEST(ProcessTest, StartFailuresReportErrno) {
    TempFolder dir;
    const std::string notExecutable = dir.Write("data.txt", "just text");
    const std::string script = WriteScript(dir, "ok.sh", "exit 0\n");
    // The expected value 2 is ENOENT. It covers a missing program, an empty name and a missing
    // work folder alike.
    struct Case {
        const char* what;
        std::string program;
        std::string workDir;
        int expected;
    } cases[] = {
        {"missing file", dir / "missing.bin", "", 2},
        {"missing tool in PATH", "no-such-tool-vq", "", 2},
        {"empty name", "", "", 2},
        {"not executable", notExecutable, "", EACCES},
        {"a folder", dir.Path(), "", EACCES},
        {"missing work folder", script, dir / "nowhere", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, so that the code of the case before cannot satisfy the check.
        int error = 0;
        EXPECT_EQ(StartProcess(c.program, {}, c.workDir, &error), nullptr);
        EXPECT_EQ(error, c.expected);
    }
    EXPECT_EQ(StartProcess(dir / "missing.bin", {}, ""), nullptr); // no error pointer
}

TEST(ProcessTest, WindowsProgramsRunThroughWineUnlessNative) {
    TempFolder dir;
    // A fake wine records how it was called.
    std::filesystem::create_directory(dir / "bin");
    WriteScript(dir, "bin/wine",
                "printf '%s|' \"$@\" > \"" + (dir / "wine.txt") + "\"\necho >> \"" + (dir / "wine.txt") + "\"\n");
    // A native program named .exe runs directly (the demo game is one).
    std::filesystem::copy_file("/bin/true", dir / "native.exe");
    // The execute bits are set on this file as well, so what separates it from native.exe is its
    // content.
    dir.Write("windows.exe", "MZ\x90");
    chmod((dir / "windows.exe").c_str(), 0755);

    // The fake wine comes first in PATH, while the system folders stay reachable behind it.
    ScopedPath path(dir / "bin" + ":/usr/bin:/bin");
    int error = -1;
    auto native = StartProcess(dir / "native.exe", {"x"}, "", &error);
    ASSERT_TRUE(native) << error;
    ASSERT_TRUE(native->Wait(5000));
    EXPECT_EQ(native->ExitCode(), 0);
    // This must be checked before the second start, which creates wine.txt.
    EXPECT_FALSE(std::filesystem::exists(dir / "wine.txt"));

    auto windows = StartProcess(dir / "windows.exe", {"-force-d3d12"}, "", &error);
    ASSERT_TRUE(windows) << error;
    ASSERT_TRUE(windows->Wait(5000));
    // wine receives the program's path as its first argument and the program's own arguments after
    // it.
    EXPECT_EQ(TempFolder::Read(dir / "wine.txt"), dir / "windows.exe" + "|-force-d3d12|\n");
}

TEST(ProcessTest, RunProcessCollectsOutputWithinTimeout) {
    std::string err, out;
    // The two streams are collected apart, and the exit code comes back as the result.
    EXPECT_EQ(RunProcess("sh", {"-c", "echo to-err >&2; echo to-out; exit 4"}, &err, 5000, &out), 4);
    EXPECT_EQ(err, "to-err\n");
    EXPECT_EQ(out, "to-out\n");

    EXPECT_EQ(RunProcess("sh", {"-c", "exit 0"}), 0);
    EXPECT_EQ(RunProcess("no-such-tool-vq", {}, &err), -1);

    // Larger than a pipe's buffer: read while the child writes.
    EXPECT_EQ(RunProcess("sh", {"-c", "head -c 300000 /dev/zero >&2"}, &err, 5000), 0);
    EXPECT_EQ(err.size(), 300000u);

    // Too slow: killed, -1, and what it wrote so far is kept.
    auto start = std::chrono::steady_clock::now();
    // exec makes sleep take the place of the shell, so the kill hits sleep itself and no
    // grandchild is left holding the pipe.
    EXPECT_EQ(RunProcess("sh", {"-c", "echo early >&2; exec sleep 30"}, &err, 200), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(err, "early\n");

    // A grandchild that keeps the pipe open does not hold up a finished child.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProcess("sh", {"-c", "sleep 3 & echo done >&2; exit 0"}, &err, 10000), 0);
    // The background sleep holds stderr open for 3 seconds; staying below 2.5 shows that the call
    // did not wait for the end of the pipe.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_EQ(err, "done\n");
}

TEST(ProcessTest, FindAndTerminateByNamePrefix) {
    TempFolder dir;
    // A distinctive name longer than the kernel's 15-byte short name.
    const std::string name = "vqsleeper" + std::to_string(getpid()) + "-target.exe";
    const std::string program = dir / name;
    std::filesystem::copy_file("/bin/sleep", program);
    EXPECT_EQ(FindProcessByNamePrefix(name), nullptr);

    int error = -1;
    auto child = StartProcess(program, {"30"}, "", &error);
    ASSERT_TRUE(child) << error;
    struct Case {
        std::string prefix;
        bool found;
    } cases[] = {
        {name, true},
        {name.substr(0, 20), true}, // longer than the short name
        {name.substr(0, 5), true},
        {"VQSLEEPER" + std::to_string(getpid()), false}, // case-sensitive
        {name + "x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto found = FindProcessByNamePrefix(c.prefix);
        // Five letters could match a stranger's process as well, so the pid is compared just for
        // the longer prefixes.
        if (!c.found) {
            EXPECT_EQ(found, nullptr);
        } else if (c.prefix.size() > 5) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->Pid(), child->Pid());
        } else {
            EXPECT_NE(found, nullptr); // some process of that prefix
        }
    }
    auto found = FindProcessByNamePrefix(name);
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->Wait(0));
    EXPECT_TRUE(found->Terminate());
    EXPECT_TRUE(found->Wait(5000));
    // Both handles stand for one process: ending it through one must let the Wait of the other
    // finish too, before the last lookup expects nothing.
    EXPECT_TRUE(child->Wait(5000));
    EXPECT_EQ(FindProcessByNamePrefix(name), nullptr);
}

TEST(ProcessTest, OwnPathAndCommandLine) {
    const std::string own = GetOwnExecutablePath();
    EXPECT_EQ(std::filesystem::path(own).filename(), "test_platform");
    EXPECT_TRUE(std::filesystem::exists(own));
    const std::string cmdline = GetOwnCommandLine();
    EXPECT_NE(cmdline.find("test_platform"), std::string::npos);
    // Linux keeps the arguments separated by zero bytes; the returned text must hold none of them,
    // nor end in a blank.
    EXPECT_EQ(cmdline.find('\0'), std::string::npos);
    EXPECT_NE(cmdline.back(), ' ');
}

TEST(ShellTest, OnlyHttpAndHttpsAddressesWithAHost) {
    // The scheme matches in any case, a host must follow the two slashes, and a blank or line
    // break refuses the address wherever it stands.
    const struct {
        const char* url;
        bool web;
    } cases[] = {
        {"https://forum.example.com/board", true},
        {"http://example.com", true},
        {"HTTPS://example.com/x", true},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"..\\client\\QUORVENTIDE.exe", false},
        {"ftp://example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--x", false},
        {"", false},
        {" https://example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.web, IsWebAddress(c.url)) << c.url;
}

TEST(ShellTest, OnlyWebAddressesAreOpened) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "bin");
    const std::string record = dir / "opened.txt";
    // The fake opener records its argument count and first argument, so a leading 1 proves that
    // the address arrived in one piece.
    WriteScript(dir, "bin/xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> \"" + record + "\"\n");
    ScopedPath path(dir / "bin" + ":/usr/bin:/bin");

    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "C:\\game\\a.exe", "ftp://host/x",
          "http:/host", "http://", "https:///path", "", "http://host/a b", "http://host/\nfile:///x", "http://host/\t",
          "-http://host", "mailto:a@b", "http//host"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(OpenUrlInBrowser(refused));
    }
    // An opener started by mistake would write a moment later; the pause gives it time to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(record));

    const std::string url = "HTTPS://example.test/news?a=1&b=$(id);`x`|y";
    EXPECT_TRUE(OpenUrlInBrowser(url));
    EXPECT_EQ(WaitForContent(record), "1|" + url + "\n");
    EXPECT_TRUE(OpenUrlInBrowser("http://127.0.0.1/x"));
    // WaitForContent would return at once here, since the first record already ends in a newline.
    // The second record adds 21 characters, so growth by more than 5 means it has begun to arrive.
    for (int i = 0; i < 500 && TempFolder::Read(record).size() <= ("1|" + url + "\n").size() + 5; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(TempFolder::Read(record), "1|" + url + "\n1|http://127.0.0.1/x\n");

    // No opener installed: false, nothing started.
    ScopedPath empty(dir / "nothing");
    // The inner PATH also hides the fake opener used above, and it is undone before the outer one.
    EXPECT_FALSE(OpenUrlInBrowser("http://127.0.0.1/"));
}
