#include "patch/CopyJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "checksum/VqChecksum.h"
#include "patch/FileInUse.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "util/FileUtil.h"
#include "util/Log.h"

namespace {

const char kJournalName[] = "CopyJournal";
const char kBackupFolder[] = "Backup\\";
const char kAsideSuffix[] = ".aside";
// The journal of a step is small; a larger file is no journal of ours.
constexpr std::size_t kMaxJournalBytes = 64u << 20;

std::string Native(const std::string& path) {
    return ToNativePath(path);
}

// A regular file or a link, not a folder.
bool IsFileEntry(const std::string& path) {
    const PathInfo info = QueryPath(path, false);
    return info.kind != PathKind::Missing && !info.IsFolder();
}

bool Md5Of(const std::string& path, std::string& md5) {
    md5.clear();
    return SharedMd5().HexDigestFile(path, md5);
}

// A rename, flushed: the folders of both names are synced. Across volumes (the game
// folder on another disk than the launcher's) the file is copied and the original
// removed. A file that another program holds is tried again for a while
// (ChangeWhileInUse).
bool MoveSynced(const std::string& source, const std::string& target) {
    const std::string from = Native(source), to = Native(target);
    AtReplacement(to);
    if (!ChangeWhileInUse(from, [&] { return RenamePath(from, to); })) {
        if (errno != EXDEV || !CopyFileOver(source, target) || !DeleteExistingFile(from)) return false;
    }
    SyncParentFolder(to);
    SyncParentFolder(from);
    return true;
}

void Put(std::string& line, const std::string& text) {
    line += std::to_string(text.size());
    line += ':';
    line += text;
    line += ' ';
}

bool Take(const std::string& line, std::size_t& pos, std::string& text) {
    std::size_t colon = line.find(':', pos);
    if (colon == std::string::npos || colon == pos) return false;
    for (std::size_t i = pos; i < colon; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    std::size_t length = std::strtoull(line.c_str() + pos, nullptr, 10);
    if (length > line.size() || colon + 1 + length > line.size()) return false;
    text = line.substr(colon + 1, length);
    pos = colon + 1 + length + 1;
    return true;
}

bool Decode(const std::string& line, CopyJournal::Record& r) {
    if (line.size() < 4 || line[1] != ' ' || line[3] != ' ') return false;
    r.kind = line[0];
    r.existed = line[2] == '1';
    std::size_t pos = 4;
    return Take(line, pos, r.target) && Take(line, pos, r.backup) && Take(line, pos, r.md5);
}

// Backups of read-only game files would stop the folder's deletion.
void MakeBackupsWritable(const std::string& folder) {
    const std::string backups = folder + kBackupFolder;
    if (!FileExist(backups)) return;
    std::set<std::string> names;
    ListFilesRecursive(backups, "", names);
    for (const std::string& name : names)
        if (IsReadOnly(backups + name)) SetReadOnly(backups + name, false);
}

// The engine joins the game folder and a relative path with a backslash whether or
// not the folder ends with one (the patch procedure's ..\ gives ..\\GameInfo.ini):
// paths of the game are compared with each run of separators taken as one.
bool SameGamePath(const std::string& a, const std::string& b) {
    auto normal = [](const std::string& path) {
        std::string out;
        for (char c : path) {
            const bool separator = c == '\\' || c == '/';
            if (separator && !out.empty() && out.back() == '\\') continue;
            out += separator ? '\\' : c;
        }
        return out;
    };
    return normal(a) == normal(b);
}

std::string WithoutSeparator(std::string folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

} // namespace

std::string CopyJournal::EncodeRecord(const Record& r) {
    std::string line(1, r.kind);
    line += r.existed ? " 1 " : " 0 ";
    Put(line, r.target);
    Put(line, r.backup);
    Put(line, r.md5);
    line += '\n';
    return line;
}

bool CopyJournal::ParseJournal(const std::string& text, Record& header, std::vector<Record>& records) {
    records.clear();
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A line cut short was being written when the process stopped; the change it
        // announces was never made.
        if (end == std::string::npos) break;
        Record r;
        bool ok = Decode(text.substr(start, end - start), r);
        start = end + 1;
        if (first) {
            if (!ok || r.kind != 'J') return false;
            header = r;
            first = false;
        } else if (ok && (r.kind == 'P' || r.kind == 'D' || r.kind == 'M')) {
            records.push_back(std::move(r));
        } else {
            return false;
        }
    }
    return !first;
}

bool CopyJournal::ReadJournal(const std::string& path, Record& header, std::vector<Record>& records) {
    std::string text;
    return ReadFileLimited(path, kMaxJournalBytes, text) && ParseJournal(text, header, records);
}

CopyJournal::CopyJournal(std::string folder) : m_folder(std::move(folder)) {}

CopyJournal::~CopyJournal() {
    Close();
}

void CopyJournal::Close() {
    m_file = UniqueFd();
}

bool CopyJournal::Begin(const std::string& gameDir, const std::string& versionFrom, const std::string& versionTo) {
    Close();
    m_records.clear();
    m_gameDir = gameDir;
    MakeBackupsWritable(m_folder);
    if (FileExist(m_folder) && !DeleteDir(m_folder)) return false;
    if (!CreateDirRecursive(m_folder)) return false;
    const std::string path = Native(m_folder + kJournalName);
    m_file = OpenFile(path, kOpenWrite | kOpenCreate | kOpenTruncate | kOpenAppend | kOpenNoFollow, 0600);
    if (!m_file) return false;
    Record header;
    header.kind = 'J';
    header.target = gameDir;
    header.backup = versionFrom;
    header.md5 = versionTo;
    const std::string line = EncodeRecord(header);
    if (!WriteAll(m_file.Get(), line.data(), line.size()) || !SyncFd(m_file.Get())) {
        Close();
        return false;
    }
    SyncParentFolder(path);
    AtReplacement(path);
    return true;
}

// Written and flushed to the disk before the change it describes is made.
bool CopyJournal::Append(const Record& record) {
    if (!m_file) return false;
    const std::string line = EncodeRecord(record);
    if (!WriteAll(m_file.Get(), line.data(), line.size()) || !SyncFd(m_file.Get())) return false;
    m_records.push_back(record);
    return true;
}

std::string CopyJournal::NextBackup() const {
    return m_folder + kBackupFolder + std::to_string(m_records.size());
}

bool CopyJournal::MakeParents(const std::string& relative) {
    std::string folder = WithoutSeparator(m_gameDir);
    std::size_t start = 0;
    for (;;) {
        std::size_t sep = relative.find_first_of("\\/", start);
        if (sep == std::string::npos) return true;
        folder += "\\" + relative.substr(start, sep - start);
        start = sep + 1;
        if (FileExist(folder)) continue;
        Record r;
        r.kind = 'M';
        r.target = folder;
        if (!Append(r)) return false;
        AtReplacement(Native(folder));
        if (!CreateDirRecursive(folder)) return false;
        SyncParentFolder(Native(folder));
    }
}

bool CopyJournal::Place(const std::string& source, const std::string& target, const std::string& md5) {
    Record r;
    r.kind = 'P';
    r.existed = IsFileEntry(target);
    r.target = target;
    r.backup = r.existed ? NextBackup() : std::string();
    r.md5 = md5;
    if (!Append(r)) return false;
    if (r.existed && !(CreateFileDir(r.backup, true) && MoveSynced(target, r.backup))) return false;
    // The new content is on the disk before its name is.
    SyncFile(Native(source));
    return MoveSynced(source, target);
}

bool CopyJournal::Remove(const std::string& target) {
    Record r;
    r.kind = 'D';
    r.existed = true;
    r.target = target;
    r.backup = NextBackup();
    return Append(r) && CreateFileDir(r.backup, true) && MoveSynced(target, r.backup);
}

// Newest first. A file is put back only where the game folder still holds what the
// step put there (or nothing); anything else changed since and is left alone.
bool CopyJournal::UndoRecords(const std::vector<Record>& records) {
    bool ok = true;
    auto restore = [&ok](const Record& r) {
        if (!MoveSynced(r.backup, r.target)) {
            VQ_LOG("Restore Error  Path =%s", r.target.c_str());
            ok = false;
        }
    };
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const Record& r = *it;
        switch (r.kind) {
        case 'P': {
            // Without its backup the earlier file was never moved aside, or an undo
            // that a crash cut short has put it back already: it is in place.
            if (r.existed && !IsFileEntry(r.backup)) break;
            std::string md5;
            const bool present = IsFileEntry(r.target);
            if (present && !(Md5Of(r.target, md5) && md5 == r.md5)) {
                VQ_LOG("Restore skipped, changed since  Path =%s", r.target.c_str());
                break;
            }
            if (r.existed) {
                restore(r);
            } else if (present) {
                AtReplacement(Native(r.target));
                if (!DeleteExistingFile(r.target)) {
                    VQ_LOG("Restore Error  Path =%s", r.target.c_str());
                    ok = false;
                } else {
                    SyncParentFolder(Native(r.target));
                }
            }
            break;
        }
        case 'D':
            if (!IsFileEntry(r.backup)) break; // never moved aside, or put back already
            if (IsFileEntry(r.target))
                VQ_LOG("Restore skipped, changed since  Path =%s", r.target.c_str());
            else
                restore(r);
            break;
        case 'M':
            AtReplacement(Native(r.target));
            RemoveEmptyFolder(r.target); // only when empty: a folder in use stays
            break;
        default: break;
        }
    }
    return ok;
}

bool CopyJournal::Undo() {
    Close();
    if (!UndoRecords(m_records)) {
        SetAside(m_folder);
        return false;
    }
    m_records.clear();
    MakeBackupsWritable(m_folder);
    DeleteDir(m_folder);
    return true;
}

bool CopyJournal::Commit() {
    Close();
    const std::string journal = m_folder + kJournalName;
    AtReplacement(Native(journal));
    if (FileExist(journal) && !DeleteExistingFile(journal)) return false;
    SyncParentFolder(Native(journal));
    m_records.clear();
    MakeBackupsWritable(m_folder);
    DeleteDir(m_folder);
    return true;
}

// Moves the journal's folder out of the way (replacing one set aside before), or at
// least removes the journal itself: a journal that cannot be undone is never read
// again.
void CopyJournal::SetAside(const std::string& folder) {
    const std::string from = WithoutSeparator(folder);
    const std::string aside = from + kAsideSuffix;
    MakeBackupsWritable(aside + "\\");
    if (FileExist(aside)) DeleteDir(aside);
    if (!RenamePath(from, aside)) DeleteFileEntry(folder + kJournalName);
    SyncParentFolder(Native(from));
}

CopyJournal::Recovery CopyJournal::Recover(const std::string& folder) {
    const std::string path = folder + kJournalName;
    const PathInfo journalInfo = QueryPath(path, false);
    if (journalInfo.kind == PathKind::Missing) {
        // Backups without a journal are what a commit cut short leaves: the step is done.
        if (FileExist(folder)) {
            MakeBackupsWritable(folder);
            DeleteDir(folder);
        }
        return Recovery::None;
    }
    Record header;
    std::vector<Record> records;
    if (!journalInfo.IsFile() || !ReadJournal(path, header, records)) {
        VQ_LOG("Copy journal unreadable, set aside  Path =%s", path.c_str());
        SetAside(folder);
        return Recovery::SetAside;
    }
    const std::string& gameDir = header.target;
    const std::string& from = header.backup;
    const std::string& to = header.md5;
    WriteLog("Restore interrupted CopyFile %s -> %s", from.c_str(), to.c_str());

    // The step's work may be undone only while the game folder is still that step's:
    // its manifest is moved aside, holds what the step wrote, or holds the version the
    // step started from. The last is so whether or not the journal records the
    // manifest: the step may have stopped between that record and the move it
    // announces, or an earlier recovery may have put the manifest back (the newest
    // change is undone first) and stopped before it finished. Anything else means the
    // folder moved on (a repair, another tool), and undoing single files would leave
    // it inconsistent.
    const std::string manifest = WithoutSeparator(gameDir) + "\\GameInfo.ini";
    const Record* manifestRecord = nullptr;
    for (const Record& r : records)
        if (r.kind == 'P' && SameGamePath(r.target, manifest)) manifestRecord = &r;
    bool ours = true;
    if (IsFileEntry(manifest)) {
        std::string md5;
        VqVersionRepairInfo info;
        ours = (manifestRecord && Md5Of(manifest, md5) && md5 == manifestRecord->md5) ||
               (info.InputVerRepairVersion(manifest) && info.GetVersion() == from);
    }
    if (!ours) {
        VQ_LOG("Copy journal %s -> %s set aside: the game folder has changed since", from.c_str(), to.c_str());
        SetAside(folder);
        return Recovery::SetAside;
    }
    if (!UndoRecords(records)) {
        VQ_LOG("Copy journal %s -> %s not undone, set aside; the game folder is left for the repair", from.c_str(),
               to.c_str());
        SetAside(folder);
        return Recovery::SetAside;
    }
    AtReplacement(Native(path));
    DeleteFileEntry(path);
    SyncParentFolder(Native(path));
    MakeBackupsWritable(folder);
    DeleteDir(folder);
    return Recovery::Undone;
}
