/*
 * Runs the publishing tool, Python and other programs for the repair tests, builds the server
 * trees that the tests publish, and turns recorded window notifications into outcome codes. Host
 * programs pass through RunHost, which rewrites path arguments and collects standard error in a
 * temporary file; PublishTree builds on it through RunPublish. Notifications arrive on the
 * recorder's loop thread and are stored under a mutex, while the test's thread reads copies of
 * them. The outcome functions scan those copies in order of arrival, so a window used for a second
 * run has to be cleared before it.
 */
#include "RepairTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "patch/VqPatchUser.h"
#include "platform/Process.h"
#include "procedure/Notifications.h"
#include "procedure/ProcedureCodes.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {
// A runtime folder of this test program (the launcher's temporary files go below it)
// and its settings store, set before any test runs.
class PrivateTempEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_dir = MakeTempDir("vqrepair-tmp-");
        // Stops before the variables are set: with an empty name they would point the temporary
        // files and the settings store at the root folder.
        ASSERT_FALSE(m_dir.empty());
        // The temporary folder of each system (the runtime folder on Linux, TMP on
        // Windows), where other test programs run beside this one.
        SetTestEnv("XDG_RUNTIME_DIR", m_dir);
        SetTestEnv("TMP", m_dir);
        // The serials that signed trees leave behind stay out of the player's store.
        SetTestEnv("VQ_REGISTRY_FILE", m_dir + "/registry.store");
    }
    void TearDown() override {
        UnsetTestEnv("VQ_REGISTRY_FILE");
        UnsetTestEnv("TMP");
        // The variables go before the folder does, so that none of them names a folder that is
        // already removed.
        UnsetTestEnv("XDG_RUNTIME_DIR");
        RemoveTree(m_dir);
    }

private:
    std::string m_dir;
};
// Registered while the program's static objects are built, which is before the tests start.
// GoogleTest owns the object and deletes it, so nothing here may delete it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new PrivateTempEnvironment);

// Binary mode keeps line ends as they are on Windows, so contents can be compared byte for byte. A
// file that cannot be opened gives an empty text, the same as an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An argument for a host program: a path of this system in it (alone or after
// "name=") is named as the host names it.
std::string HostArgument(const std::string& arg) {
    // Tries the start of the argument, then the position after each "=". For "key=C:/k" the first
    // try sees "k", the second starts at 4 and finds "C:/", so "key=" is kept and only "C:/k" is
    // converted.
    for (std::size_t at = 0; at + 2 < arg.size(); at = arg.find('=', at) + 1) {
        const char c = arg[at];
        if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && arg[at + 1] == ':' &&
            (arg[at + 2] == '\\' || arg[at + 2] == '/'))
            return arg.substr(0, at) + HostPath(arg.substr(at));
        // Needed to end the loop: without a further "=", find gives npos, and npos + 1 wraps round
        // to 0, which would start the search again from the beginning.
        if (arg.find('=', at) == std::string::npos) break;
    }
    return arg;
}

// A host program with args, its standard error caught in a file by the host's shell
// (the bridge hands back standard output only).
ProgramResult RunHost(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    ProgramResult result;
    const std::string dir = MakeTempDir("vqrun-");
    const std::string errPath = dir + "/err";
    // The word "sh" fills $0, so the error path is $1 and the program $2. After the shift, "$@" is
    // the program with its arguments, passed on unsplit even when they hold spaces. The exec puts
    // the program in the shell's place, so the exit code is the program's own.
    std::vector<std::string> argv{"/bin/sh",         "-c",   "e=$1; shift; exec \"$@\" 2>\"$e\"", "sh",
                                  HostPath(errPath), program};
    for (const std::string& a : args) argv.push_back(HostArgument(a));
    result.exitCode = RunHostProgram(argv, &result.out, timeoutMs);
    // Read before the folder is removed, since the file lies in it.
    result.err = ReadAll(errPath);
    RemoveTree(dir);
    return result;
}
} // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    ProgramResult result;
    result.exitCode = RunProcess(program, args, &result.err, timeoutMs, &result.out);
    return result;
}

bool PublishAvailable() {
    return VQ_PUBLISH_EXE[0] != '\0';
}

ProgramResult RunPublish(const std::vector<std::string>& args) {
    // The reason goes into err, so a test that prints err when its exit code check fails shows why
    // nothing ran.
    if (!PublishAvailable()) return {-1, "", "vqpublish is not known to this build (VQ_HOST_PUBLISH_EXE)"};
    return RunHost(VQ_PUBLISH_EXE, args, 300000);
}

// The args reach the code as sys.argv[1] and on. Exit code and standard error are dropped here, so
// a script that fails shows only through its missing or partial output.
std::string RunPython(const std::string& code, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", code};
    all.insert(all.end(), args.begin(), args.end());
    return RunHost(kHostPython, all, 120000).out;
}

// By hand, not by std::filesystem's copy: its check that a target is the source
// itself takes every existing file for the source on Windows (no inode numbers), so
// that overwriting fails there.
void CopyTree(const std::string& source, const std::string& target) {
    const fs::path from = Utf8Path(source), to = Utf8Path(target);
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path copy = to / fs::relative(entry.path(), from);
        if (entry.is_directory())
            fs::create_directories(copy);
        else
            ASSERT_TRUE(ReplaceWithCopy(PathUtf8(entry.path()), PathUtf8(copy))) << PathUtf8(copy);
    }
}

bool ReplaceWithCopy(const std::string& source, const std::string& target) {
    std::error_code ec;
    if (!fs::is_regular_file(Utf8Path(source), ec)) return false;
    // Removing the old file first means that another hard link to it keeps its old bytes. Source
    // and target must be different files, because source is read only after this.
    fs::remove(Utf8Path(target), ec);
    return WriteTestFile(target, ReadAll(source));
}

// Folders are entries too, with a "/" at the end and empty content, so an empty folder counts when
// two snapshots are compared, and "a/" differs from an empty file "a". A root that is missing or
// no folder gives an empty map.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::vector<std::string>& skip) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    const fs::path base = Utf8Path(root);
    if (!fs::is_directory(base, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(base, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::u8string relative = fs::relative(it->path(), base, ec).generic_u8string();
        std::string rel(relative.begin(), relative.end());
        // For "launcher/x/y" this is "launcher"; a name without "/" is taken whole, so a file
        // directly in root can be skipped by name as well.
        std::string first = rel.substr(0, rel.find('/'));
        bool skipped = false;
        for (const auto& s : skip) skipped = skipped || first == s;
        if (skipped) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        files[rel + (it->is_directory() ? "/" : "")] = it->is_directory() ? "" : ReadAll(PathUtf8(it->path()));
    }
    return files;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // Looks at the link itself and not at what it points to, so a link with a missing target still
    // exists here. IsDir follows links.
    return fs::exists(fs::symlink_status(Utf8Path(path), ec));
}

bool IsDir(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(Utf8Path(path), ec);
}

// Counts without overlap: "aa" occurs twice in "aaaa" and once in "aaa". The needle must not be
// empty, as the search moves on by its length.
int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

void PublishTree(const std::string& mirrorRoot, const std::string& tree, const std::string& folderPrefix,
                 const std::string& version, const std::string& source, const std::vector<std::string>& extra,
                 const std::string& signKey) {
    // For tree "GameVersion", prefix "Game_" and version "1.2" this is
    // mirrorRoot/GameVersion/Game_1.2. The version file is written last, after the manifest has
    // succeeded, so a failed manifest leaves an earlier version file in place.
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
    // Runs on the loop's thread. The texts are copied during the call, so a test can read them
    // later without relying on the sender's pointer. The lock ends before m_onNotice is called:
    // the mutex is not recursive, and the callback may itself call Notices() or Clear().
    m_window = std::make_unique<Window>(m_loop, [this](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        Notice n{msg, wParam, lParam, {}};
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
        if (m_onNotice) m_onNotice(n);
        return 0;
    });
}

// Pointers become "-" because their values differ from run to run, which would make equal runs
// compare as different. The two unzip messages have their lParam left out without a text in its
// place, as the recorder copies none for them.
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
    // The window is destroyed on its loop's thread, which must still be running, so Quit comes
    // after. This also happens before the mutex and the list that the window's callback uses are
    // destroyed.
    m_loop.Call([this] { m_window.reset(); });
    m_loop.Quit();
}

// Returns a copy, so the caller can walk through it while the window's thread adds more.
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

// Notices recorded before the call count too; use Clear() first to wait for a new one. The list is
// checked before the deadline, so even a time-out of 0 looks once.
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

// The current folder belongs to the whole process, so other threads see the change, and nested
// scopes must end in reverse order. Throws when dir cannot be entered.
ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
    m_old = fs::current_path().string();
    fs::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
    std::error_code ec;
    // Uses the error code form, because an exception leaving a destructor would end the program.
    fs::current_path(m_old, ec);
}

int FinalOutcome(const RecorderWindow& window, const FinalNotifications& final) {
    for (const auto& n : window.Notices()) {
        // Eight numbers from failedFirst on count as failures: failedFirst + 2 gives
        // firstFailedCode + 2. The codes must therefore follow in the same order as the messages,
        // and noNeed and done must lie outside that range.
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

// Self-patch messages are mapped to the repair codes, so the result is compared with PRO_REPAIR_
// values.
int SelfPatchOutcome(const RecorderWindow& window) {
    return FinalOutcome(window, {NM_SELF_PATCH_FAILED, PRO_REPAIR_DOWN_VERSION_ERROR, NM_SELF_PATCH_NONEED,
                                 PRO_REPAIR_NO_NEED, NM_LAUNCHER_SELF_PATCH_DONE, PRO_REPAIR_SUCCESS});
}

int PatchOutcome(const RecorderWindow& window) {
    return FinalOutcome(window, {NM_GAME_PATCH_FAILED, PRO_GAME_PATCH_GAMEINFO_ERROR, NM_GAME_PATCH_NONEED,
                                 PRO_GAME_PATCH_NO_NEED, NM_GAME_PATCH_DONE, PRO_GAME_PATCH_SUCCESS});
}

int InstallOutcome(const RecorderWindow& window) {
    // Indexed by the distance from NM_INSTALL_FAILED, so the order matters: NM_INSTALL_FAILED + 2
    // gives PRO_INSTALL_CREATE_DIR_ERROR. The 7 in the range check below is the length of this
    // table, and both must change together.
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
