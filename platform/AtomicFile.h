#pragma once
// Putting a file in place so that its path always holds either the old content or
// the complete new one: the bytes go to a temporary file in the target's folder,
// which one rename puts over the target.
//
// The temporary file is named ".~vq" and 16 lower-case hexadecimal digits (random),
// whatever the target is called: 20 bytes, so a target of any name a folder holds
// (up to 255 bytes) can be written. Earlier versions named it after the target, the
// target's name and ".vq" and 12 lower-case hexadecimal digits; a crash leaves
// either form behind, and SweepStaleTemporaries recognises both.
#include <cstddef>
#include <functional>
#include <string>

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    // Without Commit, the temporary file is removed and the target left as it was.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file beside target (the launcher's path form; the folder
    // must exist). It is new (never an existing file or link), mode 0666 less the
    // umask. False when it cannot be created.
    bool Open(const std::string& target);
    // Appends; false on a failed write (the commit then fails too).
    bool Write(const void* data, std::size_t length);
    // The temporary file's descriptor, for copies that write it themselves (-1 when
    // not open). A failed write through it must be reported with Fail.
    int Fd() const { return m_fd; }
    void Fail() { m_failed = true; }
    // The permission bits the file gets (default: 0666 less the umask).
    bool SetMode(unsigned mode);
    // Renames the temporary file over the target. With sync, the file's data is
    // flushed to the disk before the rename and the folder entry after it, so a
    // power cut leaves the old or the new file. False (and the target untouched)
    // when any step failed.
    bool Commit(bool sync);
    // Removes the temporary file.
    void Abort();

private:
    int m_fd = -1;
    bool m_failed = false;
    std::string m_target; // native paths
    std::string m_temp;
};

// Writes bytes to target atomically as above (mode: permission bits; sync as in
// Commit). False, with target untouched, on failure.
bool WriteFileAtomically(const std::string& target, const void* data, std::size_t length, unsigned mode, bool sync);

// Flushes the entry list of the folder that holds path to the disk; false on failure.
bool SyncParentFolder(const std::string& nativePath);
// Flushes a file's data to the disk; false on failure.
bool SyncFile(const std::string& nativePath);

// Removes, in folder (the launcher's path form) and every folder below it, each
// regular file whose name has exactly one of the writer's temporary forms (above) and
// that was last modified at least minAgeSeconds ago, so that no running writer's file
// goes: a writer keeps its file's time fresh as it writes. Links are neither removed
// nor followed. removed (may be empty) is called with each removed file's native
// path. Returns how many were removed; 0 when folder cannot be listed.
int SweepStaleTemporaries(const std::string& folder, long long minAgeSeconds,
                          const std::function<void(const std::string& nativePath)>& removed);

// Test builds only: called with a native path at each moment where a crash must leave
// a state that the next start can finish, so that a test can stop the process there:
// just before a file is put in place (the writer's rename), and at every step of the
// copy journal: its start, each change it makes (so just after the record that
// announces the change is on the disk), each change its undo makes, and the removal
// of the journal. Empty: nothing is called. Other builds have no hook, and
// AtReplacement does nothing.
#ifdef VQ_TEST_SEAMS
using ReplacementHook = std::function<void(const std::string& nativeTarget)>;
void SetReplacementHook(ReplacementHook hook);
// Calls the hook, if any.
void AtReplacement(const std::string& nativeTarget);
#else
inline void AtReplacement(const std::string&) {}
#endif
