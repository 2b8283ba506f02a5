#pragma once
// Fixtures of the patch engine's tests: temporary folders entered as the current
// folder, archives written by libzip, LZMA chunk files written by liblzma's encoder,
// deltas by the xdelta3 program, MD5 texts by md5sum, and a window that records
// the engine's notifications.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageLoopThread.h"
#include "platform/Window.h"

namespace patchtest {

// A fresh folder below the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

// Makes a folder the current one until destroyed (the engine's work paths are
// relative to it).
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& path);
    ~CurrentFolder();

private:
    std::string m_previous;
};

bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Every file below root: relative path ('/' separated) -> content.
std::map<std::string, std::string> Snapshot(const std::string& root);
// Copies a folder tree.
void CopyTree(const std::string& from, const std::string& to);

// Crash points: the calls of the replacement hook (platform/AtomicFile.h).
// How many calls work makes, run in this process.
int HookCalls(const std::function<void()>& work);
// Runs work in a child process that ends itself with SIGKILL at the hook's killAt-th
// call, as a power cut or a killed launcher would stop it there. True when the child
// was killed so; false when it ended otherwise (or took more than a minute).
bool KilledAtHookCall(int killAt, const std::function<void()>& work);

// Upper-case MD5 text of a file or of bytes, computed by coreutils' md5sum.
std::string Md5Sum(const std::string& path);
std::string Md5OfBytes(const std::string& bytes);

// Deterministic bytes that compress a little, like game data.
std::string Bytes(std::size_t size, unsigned seed);

struct ZipEntry {
    std::string name;
    std::string data;
    int method = -1;      // a libzip ZIP_CM_* value; -1: libzip's default (deflate)
    bool symlink = false; // marked as a Unix symbolic link whose target is data
    bool folder = false;  // a folder entry (name ends with '/')
};
// Writes a ZIP archive with libzip; false on any libzip error.
bool MakeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// One LZMA chunk of the launcher's container, encoded by liblzma's raw LZMA1 encoder.
std::string LzmaChunk(const std::string& data);
// Little-endian helpers for hand-made chunk headers.
std::string Le32(std::uint32_t v);

// Runs "xdelta3 -e -s old new delta" (the real program); true on exit code 0.
bool XdeltaEncode(const std::string& oldPath, const std::string& newPath, const std::string& deltaPath);

// The lines of Launch.log in the current folder.
std::string LogText();

// The engine's notifications, as the window received them.
struct Note {
    unsigned msg = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::string text;                 // names
    std::vector<std::int32_t> counts; // the four counts
};

class RecordingWindow {
public:
    RecordingWindow();
    ~RecordingWindow();
    WindowHandle Handle() { return m_window.get(); }
    std::vector<Note> Notes();
    // Called on the window's thread for every notification, after it was recorded.
    void SetHook(std::function<void(const Note&)> hook) { m_hook = std::move(hook); }

private:
    MessageLoopThread m_loop;
    std::unique_ptr<Window> m_window;
    std::mutex m_mutex;
    std::vector<Note> m_notes;
    std::function<void(const Note&)> m_hook;
};

} // namespace patchtest
