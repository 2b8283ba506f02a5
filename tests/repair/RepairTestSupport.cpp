/*
 * Runs the publishing tool and Python as child processes, builds and compares folder trees, and
 * turns the window messages of a procedure into results that tests can check. A test typically
 * publishes a tree with PublishTree, lets the code under test post its messages to a
 * RecorderWindow, waits with WaitFor and then asks an outcome function for the final code. The
 * window's handler appends to a list under a mutex, and the readers work on copies of it. A global
 * test environment points the runtime folder and settings store at a temporary directory.
 */
#include "RepairTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "patch/VqPatchUser.h"
#include "procedure/Notifications.h"
#include "procedure/ProcedureCodes.h"
#include "support/TestServers.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {
// A runtime folder of this test program (the launcher's temporary files go below it)
// and its settings store, set before any test runs.
class PrivateTempEnvironment : public ::testing::Environment {
public:
    // A failed assertion leaves SetUp at once, so neither variable is ever set to a path built
    // from an empty folder name.
    void SetUp() override {
        m_dir = MakeTempDir("vqrepair-tmp-");
        ASSERT_FALSE(m_dir.empty());
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        // The serials that signed trees leave behind stay out of the player's store.
        setenv("VQ_REGISTRY_FILE", (m_dir + "/registry.store").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VQ_REGISTRY_FILE");
        unsetenv("XDG_RUNTIME_DIR");
        RemoveTree(m_dir);
    }

private:
    std::string m_dir;
};
// GoogleTest takes ownership of the object and deletes it. The static initializer registers it
// before main runs, which is what lets SetUp precede the first test.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new PrivateTempEnvironment);

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, the same as an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

// Output goes to files rather than pipes, because the parent only polls for the exit and a child
// with much output would block on a full pipe. A normal exit gives its status and death by a
// signal gives -1. After a failed start or a timeout, exitCode keeps the value ProgramResult
// starts with.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    ProgramResult result;
    std::string dir = MakeTempDir("vqrun-");
    std::string outPath = dir + "/out", errPath = dir + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside "all", so that vector must be complete before this
    // loop and stay alive until the spawn call.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A name without a slash is looked up in PATH, which the plain "python3" of RunPython relies
    // on.
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        for (;;) {
            pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // The blocking wait after the kill reaps the child, so no zombie stays behind.
                // Whatever it wrote before the deadline is still returned.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    RemoveTree(dir);
    return result;
}

ProgramResult RunPublish(const std::vector<std::string>& args) {
    return RunProgram(VQ_PUBLISH_EXE, args);
}

// Python places args from sys.argv[1] onwards. Only standard output comes back, so a script that
// fails shows up as missing or partial text.
std::string RunPython(const std::string& code, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", code};
    all.insert(all.end(), args.begin(), args.end());
    // The system's interpreter when there is one: a version manager's shim in front
    // of it costs seconds per start.
    return RunProgram(Exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", all).out;
}

// Merges into an existing target: files of the same name are replaced, and files that only the
// target has remain. Errors are thrown as filesystem exceptions.
void CopyTree(const std::string& source, const std::string& target) {
    fs::create_directories(target);
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Maps each relative path to its file content; folders get a trailing "/" and an empty value, so
// empty folders count in a comparison too. Skipping looks at the first path component only: "logs"
// drops "logs/a.txt" but keeps "data/logs/a.txt". A root that is no folder gives an empty map.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::vector<std::string>& skip) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root, ec).generic_string();
        std::string first = rel.substr(0, rel.find('/'));
        bool skipped = false;
        for (const auto& s : skip) skipped = skipped || first == s;
        if (skipped) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        files[rel + (it->is_directory() ? "/" : "")] = it->is_directory() ? "" : ReadAll(it->path().string());
    }
    return files;
}

// Doesn't follow links, so a dangling symlink exists here, while IsDir looks at the link's target.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool IsDir(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Counts matches that don't overlap: "aa" in "aaaa" is found at 0 and 2, giving 2. The needle must
// not be empty, as the search moves on by its length.
int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// With tree "game", prefix "v" and version "1.2", the files go to game/v1.2 and the version file
// to game/version below the mirror root. The version file is written last, so a failed manifest
// never gets announced. A failed assertion only leaves this function; the calling test continues
// unless it checks for fatal failures.
void PublishTree(const std::string& mirrorRoot, const std::string& tree, const std::string& folderPrefix,
                 const std::string& version, const std::string& source, const std::vector<std::string>& extra,
                 const std::string& signKey) {
    std::string folder = mirrorRoot + "/" + tree + "/" + folderPrefix + version;
    CopyTree(source, folder);
    std::vector<std::string> args{"manifest", "--version", version};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(folder);
    ProgramResult m = RunPublish(args);
    ASSERT_EQ(m.exitCode, 0) << m.err;
    std::vector<std::string> vargs{"version"};
    if (!signKey.empty()) vargs.insert(vargs.end(), {"--sign", signKey});
    vargs.insert(vargs.end(), {version, mirrorRoot + "/" + tree + "/version"});
    ProgramResult v = RunPublish(vargs);
    ASSERT_EQ(v.exitCode, 0) << v.err;
}

RecorderWindow::RecorderWindow() {
    m_window = std::make_unique<Window>(m_loop, [this](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        Notice n{msg, wParam, lParam, {}};
        // The text is copied while the message is being handled, so a stored notice doesn't depend
        // on the sender's buffer. A null pointer leaves the text empty.
        if ((msg == NM_VERSION_NEW || msg == NM_VERSION_LOCAL || msg == NM_REPAIR_FILE_NAME) && wParam)
            n.text = reinterpret_cast<const char*>(wParam);
        // The byte counts of the patch and the install travel as "%lf" texts in lParam.
        if ((msg == NM_GAME_PATCH_TOTAL || msg == NM_GAME_PATCH_DONE_BYTES || msg == NM_INSTALL_TOTAL ||
             msg == NM_INSTALL_DONE_BYTES) &&
            lParam)
            n.text = reinterpret_cast<const char*>(lParam);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notices.push_back(n);
        }
        // Called after the lock is released, so the callback may use Notices() or Clear() without
        // deadlocking, and it finds its own notice already stored.
        if (m_onNotice) m_onNotice(n);
        return 0;
    });
}

// Makes runs comparable line by line, as "message wParam lParam text". Parameters that carry
// pointers differ between runs and become "-"; progress and speed messages are left out. The two
// unzip messages get the "-" but no text, since the recorder copies none for them.
std::vector<std::string> ProtocolOf(const RecorderWindow& window) {
    std::vector<std::string> lines;
    for (const Notice& n : window.Notices()) {
        if (n.msg == NM_DOWNLOAD_PROGRESS || n.msg == NM_DOWNLOAD_SPEED) continue;
        const bool textInW = n.msg == NM_VERSION_NEW || n.msg == NM_VERSION_LOCAL || n.msg == NM_REPAIR_FILE_NAME;
        const bool textInL = n.msg == NM_GAME_PATCH_TOTAL || n.msg == NM_GAME_PATCH_DONE_BYTES ||
                             n.msg == NM_INSTALL_TOTAL || n.msg == NM_INSTALL_DONE_BYTES ||
                             n.msg == NM_UNZIP_FILE_NAME || n.msg == NM_UNZIP_FILE_COUNT;
        lines.push_back(std::to_string(n.msg) + " " + (textInW ? "-" : std::to_string(n.wParam)) + " " +
                        (textInL ? "-" : std::to_string(n.lParam)) + " " + n.text);
    }
    return lines;
}

RecorderWindow::~RecorderWindow() {
    // The window is released through its loop, so this has to come before Quit.
    m_loop.Call([this] { m_window.reset(); });
    m_loop.Quit();
}

std::vector<Notice> RecorderWindow::Notices() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices;
}

std::vector<Notice> RecorderWindow::Of(unsigned msg) const {
    std::vector<Notice> out;
    for (const auto& n : Notices())
        if (n.msg == msg) out.push_back(n);
    return out;
}

// One match from the list is enough, and messages recorded before the call count as well; use
// Clear first when waiting for a second run. The list is checked before the deadline, so a timeout
// of 0 still looks once.
bool RecorderWindow::WaitFor(const std::vector<unsigned>& msgs, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (const auto& n : Notices())
            for (unsigned m : msgs)
                if (n.msg == m) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void RecorderWindow::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.clear();
}

// The working directory belongs to the whole process, so other threads see the change too. A
// folder that can't be entered throws here, whereas the destructor ignores errors because it must
// not throw.
ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
    m_old = fs::current_path().string();
    fs::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
    std::error_code ec;
    fs::current_path(m_old, ec);
}

// The earliest final message decides, and -1 means none has arrived. Eight consecutive failure
// messages map onto consecutive codes: failedFirst + 3 gives firstFailedCode + 3.
int FinalOutcome(const RecorderWindow& window, const FinalNotifications& final) {
    for (const auto& n : window.Notices()) {
        if (n.msg >= final.failedFirst && n.msg < final.failedFirst + 8)
            return final.firstFailedCode + static_cast<int>(n.msg - final.failedFirst);
        if (n.msg == final.noNeed) return final.noNeedCode;
        if (n.msg == final.done) return final.doneCode;
    }
    return -1;
}

int RepairOutcome(const RecorderWindow& window) {
    return FinalOutcome(window, {NM_REPAIR_FAILED, PRO_REPAIR_DOWN_VERSION_ERROR, NM_REPAIR_NONEED, PRO_REPAIR_NO_NEED,
                                 NM_REPAIR_DONE, PRO_REPAIR_SUCCESS});
}

// Shares its result codes with RepairOutcome; only the messages differ.
int SelfPatchOutcome(const RecorderWindow& window) {
    return FinalOutcome(window, {NM_SELF_PATCH_FAILED, PRO_REPAIR_DOWN_VERSION_ERROR, NM_SELF_PATCH_NONEED,
                                 PRO_REPAIR_NO_NEED, NM_LAUNCHER_SELF_PATCH_DONE, PRO_REPAIR_SUCCESS});
}

int PatchOutcome(const RecorderWindow& window) {
    return FinalOutcome(window, {NM_GAME_PATCH_FAILED, PRO_GAME_PATCH_GAMEINFO_ERROR, NM_GAME_PATCH_NONEED,
                                 PRO_GAME_PATCH_NO_NEED, NM_GAME_PATCH_DONE, PRO_GAME_PATCH_SUCCESS});
}

int InstallOutcome(const RecorderWindow& window) {
    // Indexed by the distance from NM_INSTALL_FAILED, so the order must follow the messages and
    // the length must match the 7 below. For example, NM_INSTALL_FAILED + 2 gives
    // PRO_INSTALL_CREATE_DIR_ERROR.
    static const int kFailedCodes[] = {PRO_INSTALL_DOWN_VERSION_ERROR, PRO_INSTALL_READ_VERSION_ERROR,
                                       PRO_INSTALL_CREATE_DIR_ERROR,   PRO_INSTALL_DOWN_INFO_ERROR,
                                       PRO_INSTALL_SIZE_ERROR,         PRO_INSTALL_INFO_ERROR,
                                       PRO_INSTALL_UNZIP_ERROR};
    for (const auto& n : window.Notices()) {
        if (n.msg >= NM_INSTALL_FAILED && n.msg < NM_INSTALL_FAILED + 7) return kFailedCodes[n.msg - NM_INSTALL_FAILED];
        if (n.msg == NM_INSTALL_FAILED_DOWN_PAGE) return PRO_INSTALL_DOWNLOAD_ERROR;
        if (n.msg == NM_INSTALL_CANCELLED) return PRO_INSTALL_CANCEL;
        if (n.msg == NM_INSTALL_SUCCEEDED) return PRO_INSTALL_SUCCESS;
    }
    return -1;
}
