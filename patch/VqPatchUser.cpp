#include "patch/VqPatchUser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "checksum/VqChecksum.h"
#include "patch/UnComPress.h"
#include "patch/VqPatcher_xdelta.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/FileSystem.h"
#include "platform/Window.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/PathSafety.h"

namespace {
const char kWorkFolder[] = "TempUpdata\\";
const char kUnzipFolder[] = "TempUpdata\\Unzip\\";
const char kBackupFolder[] = "TempUpdata\\Backup\\";
const char kJournalPath[] = "TempUpdata\\CopyJournal";
const char kDecryptedCopyName[] = "GameInfo.ini.UnCypt";
const char kInstallTarget[] = "..\\";
constexpr std::size_t kTagSize = 5;
const char kTagCopy[kTagSize] = {'V', 'Q', 'C', 'P', '\0'};
const char kTagDelta[kTagSize] = {'V', 'Q', 'X', 'D', '\0'};
const char kTagRes[kTagSize] = {'V', 'Q', 'R', 'S', '\0'};

bool IsApplied(int operation) {
    return operation == 1 || operation == 2 || operation == 3;
}

std::string Native(const std::string& path) {
    return ToNativePath(path);
}

bool RemoveFile(const std::string& path) {
    return std::remove(Native(path).c_str()) == 0;
}

// A regular file or a link, not a folder.
bool IsFileEntry(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(Native(path), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool Md5Of(const std::string& path, std::string& md5) {
    md5.clear();
    return SharedMd5().HexDigestFile(path, md5);
}

// Moves a file; across volumes it is copied and the original deleted.
bool MoveFileOver(const std::string& source, const std::string& target) {
    if (std::rename(Native(source).c_str(), Native(target).c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    return CopyFileOver(source, target) && RemoveFile(source);
}

std::string JoinGamePath(const std::string& gameDir, const std::string& relative) {
    return gameDir + "\\" + relative;
}
} // namespace

// What the copy phase did to the game folder, kept in memory and appended to a file
// in the work folder before each change, so that a failed phase can be undone here
// and one cut short by a crash is undone at the start of the next run.
struct VqPatchUser::Journal {
    enum Kind : char { kPlaced = 'P', kRemoved = 'D', kMadeDir = 'M' };
    struct Record {
        Kind kind;
        bool existed = false;   // kPlaced: the game file was there before
        std::string target;     // game path (or the folder made)
        std::string backup;     // where the earlier file waits
    };
    std::vector<Record> records;
    std::FILE* file = nullptr;

    ~Journal() { Close(); }
    void Close() {
        if (file) std::fclose(file);
        file = nullptr;
    }

    static void Put(std::string& line, const std::string& text) {
        line += std::to_string(text.size());
        line += ':';
        line += text;
        line += ' ';
    }
    // Appended and flushed before the change it describes is made.
    bool Add(const Record& r) {
        if (!file) {
            CreateFileDir(kJournalPath, true);
            file = std::fopen(Native(kJournalPath).c_str(), "ab");
            if (!file) return false;
        }
        std::string line(1, r.kind);
        line += r.existed ? " 1 " : " 0 ";
        Put(line, r.target);
        Put(line, r.backup);
        line += '\n';
        records.push_back(r);
        return std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fflush(file) == 0;
    }

    static bool Take(const std::string& line, std::size_t& pos, std::string& text) {
        std::size_t colon = line.find(':', pos);
        if (colon == std::string::npos) return false;
        std::size_t length = std::strtoull(line.c_str() + pos, nullptr, 10);
        if (colon + 1 + length > line.size()) return false;
        text = line.substr(colon + 1, length);
        pos = colon + 1 + length + 1;
        return true;
    }
    // Reads a journal left behind; false when there is none or it cannot be read.
    bool Load() {
        std::FILE* f = std::fopen(Native(kJournalPath).c_str(), "rb");
        if (!f) return false;
        std::string content;
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
        std::fclose(f);
        std::size_t start = 0;
        while (start < content.size()) {
            std::size_t end = content.find('\n', start);
            if (end == std::string::npos) break; // a line cut short: its change was not made
            std::string line = content.substr(start, end - start);
            start = end + 1;
            if (line.size() < 4) continue;
            Record r;
            r.kind = static_cast<Kind>(line[0]);
            r.existed = line[2] == '1';
            std::size_t pos = 4;
            if (!Take(line, pos, r.target) || !Take(line, pos, r.backup)) continue;
            records.push_back(std::move(r));
        }
        return true;
    }

    // Undoes every recorded change, newest first. False when a file could not be
    // put back (each such file is logged).
    bool Undo() {
        bool ok = true;
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            const Record& r = *it;
            switch (r.kind) {
            case kPlaced:
                if (r.existed) {
                    // Without its backup the move never happened: the original is in place.
                    if (FileExist(r.backup)) {
                        if (IsFileEntry(r.target)) RemoveFile(r.target);
                        if (!MoveFileOver(r.backup, r.target)) {
                            WriteLog("FILE=%s,LINE=%d ,Restore Error  Path =%s", __FILE__, __LINE__, r.target.c_str());
                            ok = false;
                        }
                    }
                } else if (IsFileEntry(r.target) && !RemoveFile(r.target)) {
                    WriteLog("FILE=%s,LINE=%d ,Restore Error  Path =%s", __FILE__, __LINE__, r.target.c_str());
                    ok = false;
                }
                break;
            case kRemoved:
                if (FileExist(r.backup) && !MoveFileOver(r.backup, r.target)) {
                    WriteLog("FILE=%s,LINE=%d ,Restore Error  Path =%s", __FILE__, __LINE__, r.target.c_str());
                    ok = false;
                }
                break;
            case kMadeDir:
                ::rmdir(Native(r.target).c_str()); // only when empty; a folder of the player's stays
                break;
            }
        }
        return ok;
    }

    // The step is in place: the journal goes first, so a crash after this point
    // never undoes a finished step.
    bool Commit() {
        Close();
        return !FileExist(kJournalPath) || RemoveFile(kJournalPath);
    }
};

VqPatchUser::VqPatchUser(HWND window) : m_hWnd(window) {}
VqPatchUser::~VqPatchUser() = default;

void VqPatchUser::SetPatchFiles(const std::string& patchInfoName, const std::string& patchDir) {
    m_strPatchInfoName = patchInfoName;
    m_strPatchDir = patchDir;
}

void VqPatchUser::SetGameDir(const std::string& gameDir) {
    m_strGameDir = gameDir;
}

void VqPatchUser::SetInstallFiles(const std::string& installInfoPath, const std::string& installDir) {
    m_strInstallInfoPath = installInfoPath;
    m_strInstallDir = installDir;
}

LRESULT VqPatchUser::Send(UINT msg, WPARAM wParam, LPARAM lParam) const {
    return SendMessage(m_hWnd, msg, wParam, lParam);
}

void VqPatchUser::SendName(UINT msg, const std::string& name) const {
    Send(msg, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

int VqPatchUser::Fail(int code) {
    Send(NM_PATCH_FAIL, 0, code);
    return code;
}

int VqPatchUser::UpdatePatchFile() {
    WriteLog("Start UpdatePatchFile");
    Send(NM_PATCH_BEGIN, 0, 0);

    // A copy phase that a crash cut short is undone before anything else, so the
    // game folder is again the one this step starts from.
    {
        Journal leftover;
        if (leftover.Load()) {
            WriteLog("Restore interrupted CopyFile");
            if (!leftover.Undo()) {
                WriteLog("FILE=%s,LINE=%d ,Restore Error, work folder kept  Dir=%s", __FILE__, __LINE__, kWorkFolder);
                return Fail(CP_USER_FILE_ERROR);
            }
            leftover.Commit();
        }
    }

    if (!CreateFileDir(kWorkFolder, false)) {
        WriteLog("FILE=%s,LINE=%d ,Create File Dir Error ,FileDir=%s open error   ", __FILE__, __LINE__, kWorkFolder);
        return Fail(CP_USER_FILE_ERROR);
    }
    if (!DeleteDir(kWorkFolder)) {
        WriteLog("FILE=%s,LINE=%d ,Delete Dir ,Dir=%s open error   ", __FILE__, __LINE__, kWorkFolder);
        return Fail(CP_USER_FILE_ERROR);
    }

    int code = CheckPatchPackages();
    if (code != CP_USER_SUCCESS) return Fail(code);

    m_nTotal = m_nNew = m_nChange = m_nRemove = 0;
    for (const PackageInfo& package : m_vecPackages) {
        for (const PatchFileInfo& file : package.m_vecFiles) {
            if (!IsApplied(file.m_nPatchType)) continue;
            ++m_nTotal;
            if (file.m_nPatchType == 1) ++m_nNew;
            else if (file.m_nPatchType == 2) ++m_nChange;
            else ++m_nRemove;
        }
    }

    // Unpack phase.
    WriteLog("Start Unzip");
    std::int32_t counts[4] = {static_cast<std::int32_t>(m_vecPackages.size()) + m_nTotal, m_nNew, m_nChange,
                              m_nRemove};
    Send(NM_PATCH_FILE_COUNT, 0, reinterpret_cast<LPARAM>(counts));
    Send(NM_PATCH_UNZIP, 0, 0);
    std::int32_t index = 0;
    for (const PackageInfo& package : m_vecPackages) {
        ++index;
        SendName(NM_PATCH_FILE_NAME, package.m_strName);
        Send(NM_PATCH_FILE_INDEX, 0, index);
        const std::string packagePath = m_strPatchDir + "\\" + package.m_strName;
        if (!FileExist(packagePath)) {
            WriteLog("FILE=%s,LINE=%d ,Unzip Error Packahe not find  Package =%s", __FILE__, __LINE__,
                     packagePath.c_str());
            return Fail(CP_USER_FILE_ERROR);
        }
        if (!CreateFileDir(kUnzipFolder, false)) {
            WriteLog("FILE=%s,LINE=%d ,Unzip Error, CreateFileDir Error  Path =%s", __FILE__, __LINE__, kUnzipFolder);
            return Fail(CP_USER_FILE_ERROR);
        }
        if (!UnComPress(packagePath, kUnzipFolder)) {
            WriteLog("FILE=%s,LINE=%d ,Unzip Error, UnComPress Error  Path =%s", __FILE__, __LINE__,
                     packagePath.c_str());
            return Fail(CP_USER_UNZIP_ERROR);
        }
    }

    // Update phase: every file is made and checked before the game folder is touched.
    WriteLog("Start Update");
    Send(NM_PATCH_ANALYSE, 0, 0);
    for (const PackageInfo& package : m_vecPackages) {
        for (const PatchFileInfo& file : package.m_vecFiles) {
            ++index;
            SendName(NM_PATCH_FILE_NAME, file.m_strFileName);
            Send(NM_PATCH_FILE_INDEX, 0, index);
            if (!IsApplied(file.m_nPatchType)) continue;
            // A path from the description must stay inside the game folder.
            if (!IsSafeRelativePath(file.m_strFileName)) {
                WriteLog("FILE=%s,LINE=%d ,Analysis Error, unsafe path  Path =%s", __FILE__, __LINE__,
                         file.m_strFileName.c_str());
                return Fail(CP_USER_ANALYSIS_ERROR);
            }
            bool ok = true;
            if (file.m_nPatchType == 1) ok = AnalysisFileNew(file);
            else if (file.m_nPatchType == 2) ok = AnalysisFileUpdate(file);
            if (!ok) return Fail(CP_USER_ANALYSIS_ERROR);
        }
    }

    code = CopyPhase();
    if (code != CP_USER_SUCCESS) return Fail(code);

    Send(NM_PATCH_CLEANUP, 1, 0);
    // Backups of read-only game files would stop the deletion of the work folder.
    if (FileExist(kBackupFolder)) {
        std::set<std::string> backups;
        ListFilesRecursive(kBackupFolder, "", backups);
        for (const std::string& name : backups) {
            const std::string path = std::string(kBackupFolder) + name;
            if (IsReadOnly(path)) SetReadOnly(path, false);
        }
    }
    if (!DeleteDir(kWorkFolder)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error,DeleteDir error  Path =%s", __FILE__, __LINE__, kWorkFolder);
        return Fail(CP_USER_FILE_ERROR);
    }
    Send(NM_PATCH_DONE, 0, 0);
    WriteLog("FILE=%s,LINE=%d ,CP_USER_SUCCESS ", __FILE__, __LINE__);
    DeleteDir(m_strPatchDir);
    return CP_USER_SUCCESS;
}

// Copy phase. Each game file that is replaced or removed is first moved into the
// work folder, so that a failure part way puts the game folder back as it was.
int VqPatchUser::CopyPhase() {
    WriteLog("Start CopyFile");
    std::int32_t counts[4] = {m_nTotal, 0, 0, 0};
    Send(NM_PATCH_FILE_COUNT, 0, reinterpret_cast<LPARAM>(counts));
    Send(NM_PATCH_OVERWRITE, 0, 0);

    Journal journal;
    auto backupPath = [&journal] {
        return std::string(kBackupFolder) + std::to_string(journal.records.size());
    };
    // The folders of a game path that are missing, made one by one and recorded.
    auto makeParents = [&](const std::string& relative) {
        std::string folder = m_strGameDir;
        std::size_t start = 0;
        for (;;) {
            std::size_t sep = relative.find_first_of("\\/", start);
            if (sep == std::string::npos) return true;
            folder += "\\" + relative.substr(start, sep - start);
            start = sep + 1;
            if (FileExist(folder)) continue;
            if (!journal.Add({Journal::kMadeDir, false, folder, {}})) return false;
            if (!CreateDirRecursive(folder)) return false;
        }
    };
    // Moves the game file aside (if it is there) and records where it went.
    auto moveAside = [&](Journal::Kind kind, const std::string& target, bool existed) {
        Journal::Record record{kind, existed, target, backupPath()};
        if (!journal.Add(record)) return false;
        if (!existed) return true;
        return CreateFileDir(record.backup, true) && MoveFileOver(target, record.backup);
    };
    auto fail = [&](int code) {
        if (journal.Undo()) {
            journal.Commit();
            WriteLog("FILE=%s,LINE=%d ,CopyFile failed, game folder restored", __FILE__, __LINE__);
        } else {
            journal.Close();
            WriteLog("FILE=%s,LINE=%d ,CopyFile failed, game folder not restored", __FILE__, __LINE__);
        }
        return code;
    };

    std::int32_t index = 0;
    for (const PackageInfo& package : m_vecPackages) {
        for (const PatchFileInfo& file : package.m_vecFiles) {
            ++index;
            SendName(NM_PATCH_FILE_NAME, file.m_strFileName);
            Send(NM_PATCH_FILE_INDEX, 0, index);
            const std::string& p = file.m_strFileName;
            const std::string game = JoinGamePath(m_strGameDir, p);
            switch (file.m_nPatchType) {
            case 1: {
                // A file in the way is replaced (and kept aside until the step is done).
                bool existed = IsFileEntry(game);
                if (!makeParents(p)) {
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,CreateFileDir error  Path =%s", __FILE__, __LINE__,
                             game.c_str());
                    return fail(CP_USER_FILE_ERROR);
                }
                const std::string source = kWorkFolder + p;
                if (!moveAside(Journal::kPlaced, game, existed) || !MoveFileOver(source, game)) {
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,MoveFile error  Path =%s", __FILE__, __LINE__,
                             source.c_str());
                    return fail(CP_USER_COPY_ERROR);
                }
                break;
            }
            case 2: {
                if (!makeParents(p)) {
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,CreateFileDir error  Path =%s", __FILE__, __LINE__,
                             game.c_str());
                    return fail(CP_USER_FILE_ERROR);
                }
                if (!IsFileEntry(game) || !moveAside(Journal::kPlaced, game, true)) {
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,DeleteFile error  Path =%s", __FILE__, __LINE__,
                             game.c_str());
                    return fail(CP_USER_FILE_ERROR);
                }
                const std::string source = kUnzipFolder + p;
                if (!MoveFileOver(source, game)) {
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,MoveFile error  Path =%s", __FILE__, __LINE__,
                             source.c_str());
                    return fail(CP_USER_COPY_ERROR);
                }
                break;
            }
            case 3:
                if (!IsFileEntry(game) || !moveAside(Journal::kRemoved, game, true)) {
                    WriteLog("FILE=%s,LINE=%d ,Analysis Error,DeleteFile error  Path =%s", __FILE__, __LINE__,
                             game.c_str());
                    return fail(CP_USER_FILE_ERROR);
                }
                break;
            default:
                break;
            }
        }
    }
    if (!journal.Commit()) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error,DeleteFile error  Path =%s", __FILE__, __LINE__, kJournalPath);
        return CP_USER_FILE_ERROR;
    }
    return CP_USER_SUCCESS;
}

int VqPatchUser::CheckPatchPackages() {
    if (m_strPatchDir.empty() || m_strPatchInfoName.empty()) {
        WriteLog("FILE=%s,LINE=%d ,patchFileDir=%s,patchInfoFile =%s not found", __FILE__, __LINE__,
                 m_strPatchDir.c_str(), m_strPatchInfoName.c_str());
        return CP_USER_FILE_ERROR;
    }
    const std::string infoPath = m_strPatchDir + "\\" + m_strPatchInfoName;
    if (!IsSafeRelativePath(m_strPatchInfoName) || !FileExist(infoPath)) {
        WriteLog("FILE=%s,LINE=%d ,patchFile=%s not found", __FILE__, __LINE__, infoPath.c_str());
        return CP_USER_FILE_ERROR;
    }

    // The description is read through the shared decrypted copy, so the
    // downloaded file stays as it came.
    const std::string copy = GetTempFolder() + kDecryptedCopyName;
    CopyFileOver(infoPath, copy);
    VqPatchInfo info;
    int read = info.InputPatchInfoFile(copy);
    RemoveFile(copy);
    if (read != 0) {
        WriteLog("FILE=%s,LINE=%d ,InputPatchInfoFile error ,patchFile=%s", __FILE__, __LINE__, infoPath.c_str());
        return CP_USER_INFO_ERROR;
    }

    m_strVersionOld = info.GetVersionOld();
    const std::string gameInfo = JoinGamePath(m_strGameDir, "GameInfo.ini");
    if (!FileExist(gameInfo)) {
        WriteLog("FILE=%s,LINE=%d ,Cant Find GameInfo.ini,PathofGameInfo=%s", __FILE__, __LINE__, gameInfo.c_str());
        return CP_USER_NO_GAMEINFO;
    }
    VqVersionRepairInfo manifest(nullptr);
    if (!manifest.InputVerRepairInfoFile(gameInfo)) return CP_USER_ANALYSIS_ERROR;
    const std::string installed = manifest.GetVersion();
    if (m_strVersionOld != installed) {
        WriteLog("FILE=%s,LINE=%d ,GameVersion not mate,GameVersion=%s,updateVersion=%s", __FILE__, __LINE__,
                 m_strVersionOld.c_str(), installed.c_str());
        return CP_USER_VERSION_MISMATCH;
    }

    m_strVersionNew = info.GetVersionNew();
    m_vecPackages = info.GetPackages();
    for (const PackageInfo& package : m_vecPackages) {
        const std::string packagePath = m_strPatchDir + "\\" + package.m_strName;
        // A package name must name a file inside the patch folder.
        if (!IsSafeRelativePath(package.m_strName)) {
            WriteLog("FILE=%s,LINE=%d ,UpdatePackge unsafe name,Package=%s", __FILE__, __LINE__,
                     packagePath.c_str());
            return CP_USER_FILE_ERROR;
        }
        if (!FileExist(packagePath)) {
            WriteLog("FILE=%s,LINE=%d ,UpdatePackge cant find,Package=%s", __FILE__, __LINE__, packagePath.c_str());
            return CP_USER_FILE_ERROR;
        }
        std::string md5;
        if (!Md5Of(packagePath, md5)) {
            WriteLog("FILE=%s,LINE=%d ,UpdatePackge MD5 Make error,Package=%s", __FILE__, __LINE__,
                     packagePath.c_str());
            return CP_USER_MD5_MAKE_ERROR;
        }
        if (md5 != package.m_strMd5) {
            WriteLog("FILE=%s,LINE=%d ,Package Md5 not mate loaclMD5=%s,updateMd5=%s", __FILE__, __LINE__, md5.c_str(),
                     package.m_strMd5.c_str());
            return CP_USER_MD5_MISMATCH;
        }
    }
    return CP_USER_SUCCESS;
}

// The unpacked entry of a new or changed file turned into the file the game folder
// must receive: present, LZMA chunks decoded, its tags stripped.
bool VqPatchUser::PrepareResult(const std::string& p, const std::string& unzipped, const std::string& result) {
    if (!FileExist(unzipped)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, FileExist error  Path =%s", __FILE__, __LINE__, unzipped.c_str());
        return false;
    }
    if (CheckIsLzma(unzipped) && !DoUnLzma(p)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, DoUnLzma error  Path =%s", __FILE__, __LINE__, p.c_str());
        return false;
    }
    if (!DoAnalysisFile(unzipped, result)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, DoAnalysisFile error  Path =%s", __FILE__, __LINE__,
                 unzipped.c_str());
        return false;
    }
    return true;
}

bool VqPatchUser::AnalysisFileNew(const PatchFileInfo& file) {
    WriteLog("Start AnalysisFileNew");
    const std::string& p = file.m_strFileName;
    if (!IsSafeRelativePath(p)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, unsafe path  Path =%s", __FILE__, __LINE__, p.c_str());
        return false;
    }
    const std::string unzipped = kUnzipFolder + p;
    const std::string result = kWorkFolder + p;
    if (!PrepareResult(p, unzipped, result)) return false;
    std::string md5;
    if (!Md5Of(result, md5)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, CCT_MD5 error  Path =%s", __FILE__, __LINE__, result.c_str());
        return false;
    }
    if (md5 != file.m_md5Check) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, mate md5 error ", __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool VqPatchUser::AnalysisFileUpdate(const PatchFileInfo& file) {
    const std::string& p = file.m_strFileName;
    const std::string unzipped = kUnzipFolder + p;
    const std::string result = kWorkFolder + p;
    const std::string game = JoinGamePath(m_strGameDir, p);
    WriteLog("Start AnalysisFileUpdate");
    if (!IsSafeRelativePath(p)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, unsafe path  Path =%s", __FILE__, __LINE__, p.c_str());
        return false;
    }
    CreateFileDir(unzipped, true);
    if (!PrepareResult(p, unzipped, result)) return false;
    std::string md5;
    if (m_bUserXdel) {
        WriteLog("start m_bUserXdel");
        if (!Md5Of(game, md5)) {
            WriteLog("FILE=%s,LINE=%d ,Analysis Error, CCT_MD5 error  Path =%s", __FILE__, __LINE__, game.c_str());
            return false;
        }
        if (md5 != file.m_md5Source) {
            WriteLog("FILE=%s,LINE=%d ,Analysis Error, mate md5 error file=%s", __FILE__, __LINE__, p.c_str());
            return false;
        }
        if (SharedXdeltaPatcher().ApplyPatch(game, result, unzipped) != 0) {
            WriteLog("FILE=%s,LINE=%d ,CPT_XDELTA Error, mate md5 error SrcDir =%s,DifDir =%s,DstDir =%s", __FILE__,
                     __LINE__, game.c_str(), result.c_str(), unzipped.c_str());
            return false;
        }
    } else {
        if (!RemoveFile(unzipped)) {
            WriteLog("FILE=%s,LINE=%d ,Analysis Error, DeleteFile error  Path =%s", __FILE__, __LINE__,
                     unzipped.c_str());
            return false;
        }
        if (!CopyFileOver(result, unzipped)) {
            WriteLog("FILE=%s,LINE=%d ,Analysis Error, MoveFile error  Path =%s", __FILE__, __LINE__, result.c_str());
            return false;
        }
    }
    if (!Md5Of(unzipped, md5)) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, CCT_MD5 error  Path =%s", __FILE__, __LINE__, unzipped.c_str());
        return false;
    }
    if (md5 != file.m_md5Check) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, mate md5 errorPath =%s strmD5 =%s,itPatchFileInfoVec->m_md5Check =%s",
                 __FILE__, __LINE__, p.c_str(), md5.c_str(), file.m_md5Check.c_str());
        return false;
    }
    return true;
}

bool VqPatchUser::DoAnalysisFile(const std::string& source, const std::string& destination) {
    WriteLog("Start DoAnalysisFile");
    if (source.empty() || destination.empty() || !FileExist(source)) return false;
    m_bUserXdel = false;

    struct Closer {
        void operator()(std::FILE* f) const { if (f) std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> in(std::fopen(Native(source).c_str(), "rb"));
    if (!in) return false;
    CreateFileDir(destination, true);
    std::unique_ptr<std::FILE, Closer> out(std::fopen(Native(destination).c_str(), "wb"));
    if (!out) return false;
    const std::int64_t size = GetFileLength64(source);
    if (size < 0) return false;

    char* buffer = SharedPieceBuffer(static_cast<std::size_t>(std::min<std::int64_t>(size, kPieceSize)));
    bool first = true;
    for (std::int64_t left = size; left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(left, kPieceSize));
        if (std::fread(buffer, 1, piece, in.get()) != piece) return false;
        std::size_t skip = 0;
        if (first) {
            // Tags are looked for at the start of the file only, each once, in this order.
            auto tagAt = [&](const char* tag) {
                if (piece - skip >= kTagSize && std::memcmp(buffer + skip, tag, kTagSize) == 0) {
                    skip += kTagSize;
                    return true;
                }
                return false;
            };
            tagAt(kTagCopy);
            if (tagAt(kTagDelta)) m_bUserXdel = true;
            tagAt(kTagRes);
            first = false;
        }
        if (std::fwrite(buffer + skip, 1, piece - skip, out.get()) != piece - skip) return false;
        left -= static_cast<std::int64_t>(piece);
    }
    in.reset();
    return std::fclose(out.release()) == 0;
}

int VqPatchUser::InstallGamePage() {
    WriteLog("Start Install Game Page");
    Send(NM_UNZIP_BEGIN, 0, 0);

    VqPatchInfo info;
    info.InputInstallInfoFile(m_strInstallInfoPath);
    m_vecPackages = info.GetPackages();
    WriteLog("Start Unzip");
    const std::int32_t packages = static_cast<std::int32_t>(m_vecPackages.size());
    std::int32_t counts[4] = {packages, packages, 0, 0};
    Send(NM_UNZIP_FILE_COUNT, 0, reinterpret_cast<LPARAM>(counts));
    Send(NM_UNZIP_PAGE, 0, 0);

    std::int32_t index = 0;
    for (const PackageInfo& package : m_vecPackages) {
        ++index;
        SendName(NM_UNZIP_FILE_NAME, package.m_strName);
        Send(NM_UNZIP_FILE_INDEX, 0, index);
        const std::string packagePath = m_strInstallDir + "\\" + package.m_strName;
        if (!IsSafeRelativePath(package.m_strName) || !FileExist(packagePath)) {
            Send(NM_UNZIP_FILE_MISSING, 0, CP_USER_FILE_ERROR);
            WriteLog("FILE=%s,LINE=%d ,Unzip Error Packahe not find  Package =%s", __FILE__, __LINE__,
                     packagePath.c_str());
            return CP_USER_FILE_ERROR;
        }
        if (!UnComPress(packagePath, kInstallTarget)) {
            Send(NM_UNZIP_FAIL, 0, CP_USER_UNZIP_ERROR);
            WriteLog("FILE=%s,LINE=%d ,Unzip Error, UnComPress Error  Path =%s", __FILE__, __LINE__,
                     packagePath.c_str());
            return CP_USER_UNZIP_ERROR;
        }
    }
    Send(NM_INSTALL_DONE, 0, 0);
    WriteLog("FILE=%s,LINE=%d ,CP_USER_SUCCESS ", __FILE__, __LINE__);
    DeleteDir(m_strInstallDir);
    return CP_USER_SUCCESS;
}
