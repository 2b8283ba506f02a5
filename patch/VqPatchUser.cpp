#include "patch/VqPatchUser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checksum/VqChecksum.h"
#include "patch/CopyJournal.h"
#include "patch/UnComPress.h"
#include "patch/VqPatcher_xdelta.h"
#include "patch/VqVersionRepairInfo.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Window.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/PathSafety.h"
#include "util/ServerLimits.h"

namespace {
const char kWorkFolder[] = "TempUpdata\\";
const char kUnzipFolder[] = "TempUpdata\\Unzip\\";
const char kInstallTarget[] = "..\\";
// The closing zero byte belongs to the tag, so tags are compared with memcmp over all 5 bytes and
// not as C strings.
constexpr std::size_t kTagSize = 5;
const char kTagCopy[kTagSize] = {'V', 'Q', 'C', 'P', '\0'};
const char kTagDelta[kTagSize] = {'V', 'Q', 'X', 'D', '\0'};
const char kTagRes[kTagSize] = {'V', 'Q', 'R', 'S', '\0'};

// Operations outside the three known values are neither counted nor prepared, and CopyPhase has no
// branch for them, so such a line changes nothing in the game folder.
bool IsApplied(int operation) {
    return operation == kPatchNew || operation == kPatchChanged || operation == kPatchRemoved;
}

// A regular file or a link, not a folder.
bool IsFileEntry(const std::string& path) {
    // Through the platform layer: the standard library's narrow paths are not UTF-8 on
    // every system.
    const PathInfo info = QueryPath(path, false);
    return info.kind != PathKind::Missing && !info.IsFolder();
}

// The digest is cleared first, so a failed call does not leave the sum of an earlier file in md5.
bool Md5Of(const std::string& path, std::string& md5) {
    md5.clear();
    return SharedMd5().HexDigestFile(path, md5);
}

std::string JoinGamePath(const std::string& gameDir, const std::string& relative) {
    return gameDir + "\\" + relative;
}

// A copy phase that failed: the journal puts the game folder back.
int UndoCopy(CopyJournal& journal, int code) {
    if (journal.Undo())
        VQ_LOG("CopyFile failed, game folder restored");
    else
        VQ_LOG("CopyFile failed, game folder not restored");
    return code;
}
} // namespace

VqPatchUser::VqPatchUser(WindowHandle window) : m_hWnd(window) {}
VqPatchUser::~VqPatchUser() = default;

// The setters only store their values; nothing is checked until a run starts, so they must be
// called before it.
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
    return SendWindowMessage(m_hWnd, msg, wParam, lParam);
}

// The window gets a bare pointer into name. It is good only during the synchronous call, so a
// receiver that wants to keep the name must copy it.
void VqPatchUser::SendName(UINT msg, const std::string& name) const {
    Send(msg, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

// Hands the code back so that a caller can report and return in one statement. The phases
// themselves return plain codes, which keeps it to one NM_PATCH_FAIL for a failed run.
int VqPatchUser::Fail(int code) {
    Send(NM_PATCH_FAIL, 0, code);
    return code;
}

int VqPatchUser::UpdatePatchFile() {
    WriteLog("Start UpdatePatchFile");
    Send(NM_PATCH_BEGIN, 0, 0);

    // A copy phase that a crash cut short is undone before anything else (the
    // procedures do this at their start as well), so the game folder is again the
    // one this step starts from; a journal that cannot be undone is set aside and
    // the checks below decide whether this step still fits the folder.
    CopyJournal::Recover();

    // The work folder is emptied before unpacking, so leftovers of an earlier run cannot be taken
    // for files of this step's packages.
    if (!CreateFileDir(kWorkFolder, false)) {
        VQ_LOG("Create File Dir Error ,FileDir=%s open error   ", kWorkFolder);
        return Fail(CP_USER_FILE_ERROR);
    }
    if (!DeleteDir(kWorkFolder)) {
        VQ_LOG("Delete Dir ,Dir=%s open error   ", kWorkFolder);
        return Fail(CP_USER_FILE_ERROR);
    }

    // Must come before the counting and the other phases: it fills m_vecPackages and both version
    // strings, which they use.
    int code = CheckPatchPackages();
    if (code != CP_USER_SUCCESS) return Fail(code);

    CountAppliedFiles();
    code = UnpackPhase();
    if (code != CP_USER_SUCCESS) return Fail(code);
    code = UpdatePhase();
    if (code != CP_USER_SUCCESS) return Fail(code);

    // Up to here only the work folder has received new content. This is the first phase that puts
    // the step's files into the game folder, so any new check that can reject a step belongs above
    // it.
    code = CopyPhase();
    if (code != CP_USER_SUCCESS) return Fail(code);

    Send(NM_PATCH_CLEANUP, 1, 0);
    if (!DeleteDir(kWorkFolder)) {
        VQ_LOG("Analysis Error,DeleteDir error  Path =%s", kWorkFolder);
        return Fail(CP_USER_FILE_ERROR);
    }
    Send(NM_PATCH_DONE, 0, 0);
    VQ_LOG("CP_USER_SUCCESS ");
    // The downloaded packages go last, once they are no longer needed. The result is ignored, so a
    // folder that stays behind does not turn a finished step into a failure.
    DeleteDir(m_strPatchDir);
    return CP_USER_SUCCESS;
}

void VqPatchUser::CountAppliedFiles() {
    // Reset first, so a second run on the same object does not add to the old counts. Three new,
    // two changed and one removed file plus one line with operation 9 give a total of 6.
    m_nTotal = m_nNew = m_nChange = m_nRemove = 0;
    for (const PackageInfo& package : m_vecPackages) {
        for (const PatchFileInfo& file : package.m_vecFiles) {
            if (!IsApplied(file.m_nPatchType)) continue;
            ++m_nTotal;
            if (file.m_nPatchType == kPatchNew)
                ++m_nNew;
            else if (file.m_nPatchType == kPatchChanged)
                ++m_nChange;
            else
                ++m_nRemove;
        }
    }
}

int VqPatchUser::UnpackPhase() {
    WriteLog("Start Unzip");
    // One progress range covers both unpacking and analysis. With 2 packages and 6 files to apply
    // the first count is 8: the packages take indexes 1 and 2, the files 3 to 8.
    std::int32_t counts[4] = {static_cast<std::int32_t>(m_vecPackages.size()) + m_nTotal, m_nNew, m_nChange, m_nRemove};
    Send(NM_PATCH_FILE_COUNT, 0, reinterpret_cast<LPARAM>(counts));
    Send(NM_PATCH_UNZIP, 0, 0);
    // The two zeros switch off the missing and failed notices, since UpdatePatchFile already
    // reports a returned code through Fail.
    return UnpackPackages(m_strPatchDir, kUnzipFolder, true, {NM_PATCH_FILE_NAME, NM_PATCH_FILE_INDEX, 0, 0});
}

// Stops at the first package that fails and leaves what was already unpacked in target. Packages
// are unpacked in the order of the description.
int VqPatchUser::UnpackPackages(const std::string& folder, const char* target, bool makeTarget,
                                const UnpackNotices& notices) {
    std::int32_t index = 0;
    for (const PackageInfo& package : m_vecPackages) {
        ++index;
        SendName(notices.name, package.m_strName);
        Send(notices.index, 0, index);
        const std::string packagePath = folder + "\\" + package.m_strName;
        // The name is checked here as well because install mode reaches this loop without going
        // through CheckPatchPackages.
        if (!IsSafeRelativePath(package.m_strName) || !FileExist(packagePath)) {
            if (notices.missing) Send(notices.missing, 0, CP_USER_FILE_ERROR);
            VQ_LOG("Unzip Error Packahe not find  Package =%s", packagePath.c_str());
            return CP_USER_FILE_ERROR;
        }
        if (makeTarget && !CreateFileDir(target, false)) {
            VQ_LOG("Unzip Error, CreateFileDir Error  Path =%s", target);
            return CP_USER_FILE_ERROR;
        }
        if (!UnComPress(packagePath, target)) {
            if (notices.fails) Send(notices.fails, 0, CP_USER_UNZIP_ERROR);
            VQ_LOG("Unzip Error, UnComPress Error  Path =%s", packagePath.c_str());
            return CP_USER_UNZIP_ERROR;
        }
    }
    return CP_USER_SUCCESS;
}

// Every file is made and checked before the game folder is touched.
int VqPatchUser::UpdatePhase() {
    WriteLog("Start Update");
    Send(NM_PATCH_ANALYSE, 0, 0);
    // The running index goes on from the unpack phase, which counted one per package.
    std::int32_t index = static_cast<std::int32_t>(m_vecPackages.size());
    for (const PackageInfo& package : m_vecPackages) {
        for (const PatchFileInfo& file : package.m_vecFiles) {
            ++index;
            SendName(NM_PATCH_FILE_NAME, file.m_strFileName);
            Send(NM_PATCH_FILE_INDEX, 0, index);
            if (!IsApplied(file.m_nPatchType)) continue;
            // A path from the description must stay inside the game folder.
            if (!IsSafeRelativePath(file.m_strFileName)) {
                VQ_LOG("Analysis Error, unsafe path  Path =%s", file.m_strFileName.c_str());
                return CP_USER_ANALYSIS_ERROR;
            }
            // Stays true for a removed file, which has nothing to prepare; CopyPhase does the
            // deletion.
            bool ok = true;
            if (file.m_nPatchType == kPatchNew)
                ok = AnalysisFileNew(file);
            else if (file.m_nPatchType == kPatchChanged)
                ok = AnalysisFileUpdate(file);
            // The Analysis methods log the exact cause, and here each of those causes becomes the
            // same result code.
            if (!ok) return CP_USER_ANALYSIS_ERROR;
        }
    }
    return CP_USER_SUCCESS;
}

// Copy phase. Each game file that is replaced or removed is first moved aside by the
// journal, so that a failure part way puts the game folder back as it was, and a
// crash part way is undone at the next start.
int VqPatchUser::CopyPhase() {
    WriteLog("Start CopyFile");
    std::int32_t counts[4] = {m_nTotal, 0, 0, 0};
    Send(NM_PATCH_FILE_COUNT, 0, reinterpret_cast<LPARAM>(counts));
    Send(NM_PATCH_OVERWRITE, 0, 0);

    CopyJournal journal;
    if (!journal.Begin(m_strGameDir, m_strVersionOld, m_strVersionNew)) {
        VQ_LOG("Analysis Error,CreateFileDir error  Path =%s", CopyJournal::kDefaultFolder);
        return CP_USER_FILE_ERROR;
    }
    auto fail = [&](int code) { return UndoCopy(journal, code); };

    std::int32_t index = 0;
    for (const PackageInfo& package : m_vecPackages) {
        for (const PatchFileInfo& file : package.m_vecFiles) {
            ++index;
            SendName(NM_PATCH_FILE_NAME, file.m_strFileName);
            Send(NM_PATCH_FILE_INDEX, 0, index);
            const std::string& p = file.m_strFileName;
            const std::string game = JoinGamePath(m_strGameDir, p);
            if (file.m_nPatchType == kPatchNew || file.m_nPatchType == kPatchChanged) {
                if (!journal.MakeParents(p)) {
                    VQ_LOG("Analysis Error,CreateFileDir error  Path =%s", game.c_str());
                    return fail(CP_USER_FILE_ERROR);
                }
                // A changed file must be there to be replaced; a new one replaces a
                // file in the way (kept aside until the step is done).
                if (file.m_nPatchType == kPatchChanged && !IsFileEntry(game)) {
                    VQ_LOG("Analysis Error,DeleteFile error  Path =%s", game.c_str());
                    return fail(CP_USER_FILE_ERROR);
                }
                const std::string source = (file.m_nPatchType == kPatchNew ? kWorkFolder : kUnzipFolder) + p;
                if (!journal.Place(source, game, file.m_md5Check)) {
                    VQ_LOG("Analysis Error,MoveFile error  Path =%s", source.c_str());
                    return fail(CP_USER_COPY_ERROR);
                }
            } else if (file.m_nPatchType == kPatchRemoved) {
                if (!IsFileEntry(game) || !journal.Remove(game)) {
                    VQ_LOG("Analysis Error,DeleteFile error  Path =%s", game.c_str());
                    return fail(CP_USER_FILE_ERROR);
                }
            }
        }
    }
    if (!journal.Commit()) {
        VQ_LOG("Analysis Error,DeleteFile error  Path =%s", CopyJournal::kDefaultFolder);
        return CP_USER_FILE_ERROR;
    }
    return CP_USER_SUCCESS;
}

int VqPatchUser::CheckPatchPackages() {
    if (m_strPatchDir.empty() || m_strPatchInfoName.empty()) {
        VQ_LOG("patchFileDir=%s,patchInfoFile =%s not found", m_strPatchDir.c_str(), m_strPatchInfoName.c_str());
        return CP_USER_FILE_ERROR;
    }
    const std::string infoPath = m_strPatchDir + "\\" + m_strPatchInfoName;
    if (!IsSafeRelativePath(m_strPatchInfoName) || !FileExist(infoPath)) {
        VQ_LOG("patchFile=%s not found", infoPath.c_str());
        return CP_USER_FILE_ERROR;
    }

    // The description is read in memory, so the downloaded file stays as it came and
    // no other launcher's reading can change what this one reads.
    std::string bytes;
    VqPatchInfo info;
    if (!ReadFileLimited(infoPath, static_cast<std::size_t>(kMaxServerFileBytes), bytes) ||
        info.InputPatchInfoBytes(bytes, infoPath) != 0) {
        VQ_LOG("InputPatchInfoFile error ,patchFile=%s", infoPath.c_str());
        return CP_USER_INFO_ERROR;
    }

    m_strVersionOld = info.GetVersionOld();
    const std::string gameInfo = JoinGamePath(m_strGameDir, "GameInfo.ini");
    if (!FileExist(gameInfo)) {
        VQ_LOG("Cant Find GameInfo.ini,PathofGameInfo=%s", gameInfo.c_str());
        return CP_USER_NO_GAMEINFO;
    }
    VqVersionRepairInfo manifest(nullptr);
    if (!manifest.InputVerRepairInfoFile(gameInfo)) return CP_USER_ANALYSIS_ERROR;
    const std::string installed = manifest.GetVersion();
    if (m_strVersionOld != installed) {
        VQ_LOG("GameVersion not mate,GameVersion=%s,updateVersion=%s", m_strVersionOld.c_str(), installed.c_str());
        return CP_USER_VERSION_MISMATCH;
    }

    m_strVersionNew = info.GetVersionNew();
    m_vecPackages = info.GetPackages();
    for (const PackageInfo& package : m_vecPackages) {
        const std::string packagePath = m_strPatchDir + "\\" + package.m_strName;
        // A package name must name a file inside the patch folder.
        if (!IsSafeRelativePath(package.m_strName)) {
            VQ_LOG("UpdatePackge unsafe name,Package=%s", packagePath.c_str());
            return CP_USER_FILE_ERROR;
        }
        if (!FileExist(packagePath)) {
            VQ_LOG("UpdatePackge cant find,Package=%s", packagePath.c_str());
            return CP_USER_FILE_ERROR;
        }
        std::string md5;
        if (!Md5Of(packagePath, md5)) {
            VQ_LOG("UpdatePackge MD5 Make error,Package=%s", packagePath.c_str());
            return CP_USER_MD5_MAKE_ERROR;
        }
        if (md5 != package.m_strMd5) {
            VQ_LOG("Package Md5 not mate loaclMD5=%s,updateMd5=%s", md5.c_str(), package.m_strMd5.c_str());
            return CP_USER_MD5_MISMATCH;
        }
    }
    return CP_USER_SUCCESS;
}

// The unpacked entry of a new or changed file turned into the file the game folder
// must receive: present, LZMA chunks decoded, its tags stripped.
bool VqPatchUser::PrepareResult(const std::string& p, const std::string& unzipped, const std::string& result) {
    if (!FileExist(unzipped)) {
        VQ_LOG("Analysis Error, FileExist error  Path =%s", unzipped.c_str());
        return false;
    }
    // Decoding must come before the tags are looked for, because DoAnalysisFile reads this same
    // unzipped path and expects the decoded content there. DoUnLzma is given the relative name,
    // not the full path.
    if (CheckIsLzma(unzipped) && !DoUnLzma(p)) {
        VQ_LOG("Analysis Error, DoUnLzma error  Path =%s", p.c_str());
        return false;
    }
    // Also sets m_bUserXdel for this file, which AnalysisFileUpdate reads right after
    // PrepareResult returns.
    if (!DoAnalysisFile(unzipped, result)) {
        VQ_LOG("Analysis Error, DoAnalysisFile error  Path =%s", unzipped.c_str());
        return false;
    }
    return true;
}

// Ends with the finished file in the work folder. m_bUserXdel is not consulted, so whatever is
// left after the tags is taken as the full content.
bool VqPatchUser::AnalysisFileNew(const PatchFileInfo& file) {
    WriteLog("Start AnalysisFileNew");
    const std::string& p = file.m_strFileName;
    if (!IsSafeRelativePath(p)) {
        VQ_LOG("Analysis Error, unsafe path  Path =%s", p.c_str());
        return false;
    }
    const std::string unzipped = kUnzipFolder + p;
    const std::string result = kWorkFolder + p;
    if (!PrepareResult(p, unzipped, result)) return false;
    std::string md5;
    // The sum is taken after the tags are stripped, so m_md5Check must describe the file as the
    // game folder receives it, not as it was packed.
    if (!Md5Of(result, md5)) {
        VQ_LOG("Analysis Error, CCT_MD5 error  Path =%s", result.c_str());
        return false;
    }
    if (md5 != file.m_md5Check) {
        VQ_LOG("Analysis Error, mate md5 error ");
        return false;
    }
    return true;
}

// The two folders swap roles here: PrepareResult leaves the stripped delta or full content in
// result, and the finished file then overwrites the packaged one at unzipped, where CopyPhase
// fetches it.
bool VqPatchUser::AnalysisFileUpdate(const PatchFileInfo& file) {
    const std::string& p = file.m_strFileName;
    const std::string unzipped = kUnzipFolder + p;
    const std::string result = kWorkFolder + p;
    const std::string game = JoinGamePath(m_strGameDir, p);
    WriteLog("Start AnalysisFileUpdate");
    if (!IsSafeRelativePath(p)) {
        VQ_LOG("Analysis Error, unsafe path  Path =%s", p.c_str());
        return false;
    }
    CreateFileDir(unzipped, true);
    if (!PrepareResult(p, unzipped, result)) return false;
    std::string md5;
    if (m_bUserXdel) {
        WriteLog("start m_bUserXdel");
        // A delta only rebuilds the right file from the exact content it was made against, so the
        // installed file is checked before the patcher runs. Without a delta the installed content
        // is not used, and m_md5Source is not compared.
        if (!Md5Of(game, md5)) {
            VQ_LOG("Analysis Error, CCT_MD5 error  Path =%s", game.c_str());
            return false;
        }
        if (md5 != file.m_md5Source) {
            VQ_LOG("Analysis Error, mate md5 error file=%s", p.c_str());
            return false;
        }
        // The arguments are source, delta, output. ApplyPatch deletes an existing output first,
        // which here is the packaged file that result was made from, so result must be complete by
        // now.
        if (SharedXdeltaPatcher().ApplyPatch(game, result, unzipped) != 0) {
            VQ_LOG("CPT_XDELTA Error, mate md5 error SrcDir =%s,DifDir =%s,DstDir =%s", game.c_str(), result.c_str(),
                   unzipped.c_str());
            return false;
        }
    } else {
        // The full content replaces the packaged, possibly tagged file, so both branches leave
        // their result at the same path for the check below and for CopyPhase.
        if (!DeleteFileEntry(unzipped)) {
            VQ_LOG("Analysis Error, DeleteFile error  Path =%s", unzipped.c_str());
            return false;
        }
        if (!CopyFileOver(result, unzipped)) {
            VQ_LOG("Analysis Error, MoveFile error  Path =%s", result.c_str());
            return false;
        }
    }
    // Checks the outcome of both branches, so a delta that decoded without an error but gave other
    // content is still refused.
    if (!Md5Of(unzipped, md5)) {
        VQ_LOG("Analysis Error, CCT_MD5 error  Path =%s", unzipped.c_str());
        return false;
    }
    if (md5 != file.m_md5Check) {
        VQ_LOG("Analysis Error, mate md5 errorPath =%s strmD5 =%s,itPatchFileInfoVec->m_md5Check =%s", p.c_str(),
               md5.c_str(), file.m_md5Check.c_str());
        return false;
    }
    return true;
}

bool VqPatchUser::DoAnalysisFile(const std::string& source, const std::string& destination) {
    WriteLog("Start DoAnalysisFile");
    if (source.empty() || destination.empty() || !FileExist(source)) return false;
    m_bUserXdel = false;

    UniqueFile in = OpenStream(source, "rb");
    if (!in) return false;
    CreateFileDir(destination, true);
    UniqueFile out = OpenStream(destination, "wb");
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
    return CloseFile(out);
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
    // The packages are unpacked beside the game and then put in place through the copy
    // journal, as a patch step's files are: a failure part way (a file the game still
    // holds) leaves the game folder as it was, and a crash part way is undone at the
    // next start.
    if (!CreateFileDir(kWorkFolder, false) || !DeleteDir(kWorkFolder)) {
        VQ_LOG("Delete Dir ,Dir=%s open error   ", kWorkFolder);
        return CP_USER_FILE_ERROR;
    }
    int code = UnpackPackages(m_strInstallDir, kUnzipFolder, true,
                              {NM_UNZIP_FILE_NAME, NM_UNZIP_FILE_INDEX, NM_UNZIP_FILE_MISSING, NM_UNZIP_FAIL});
    if (code == CP_USER_SUCCESS) {
        code = PlaceInstalledFiles(info.GetVersionNew());
        if (code != CP_USER_SUCCESS) Send(NM_UNZIP_FAIL, 0, code);
    }
    DeleteDir(kWorkFolder);
    if (code != CP_USER_SUCCESS) return code;
    Send(NM_INSTALL_DONE, 0, 0);
    VQ_LOG("CP_USER_SUCCESS ");
    DeleteDir(m_strInstallDir);
    return CP_USER_SUCCESS;
}

int VqPatchUser::PlaceInstalledFiles(const std::string& version) {
    std::set<std::string> files;
    if (!ListFilesRecursive(kUnzipFolder, "", files)) {
        VQ_LOG("Install Error, ListFiles error  Path =%s", kUnzipFolder);
        return CP_USER_FILE_ERROR;
    }
    std::string gameDir = kInstallTarget;
    gameDir.pop_back(); // without its separator, as the journal takes a game folder
    VqVersionRepairInfo manifest;
    const std::string installed =
        manifest.InputVerRepairVersion(JoinGamePath(gameDir, "GameInfo.ini")) ? manifest.GetVersion() : std::string();
    CopyJournal journal;
    if (!journal.Begin(gameDir, installed, version)) {
        VQ_LOG("Install Error,CreateFileDir error  Path =%s", CopyJournal::kDefaultFolder);
        return CP_USER_FILE_ERROR;
    }
    for (const std::string& p : files) {
        const std::string source = kUnzipFolder + p;
        const std::string game = JoinGamePath(gameDir, p);
        std::string md5;
        if (!journal.MakeParents(p) || !Md5Of(source, md5)) {
            VQ_LOG("Install Error,CreateFileDir error  Path =%s", game.c_str());
            return UndoCopy(journal, CP_USER_FILE_ERROR);
        }
        if (!journal.Place(source, game, md5)) {
            VQ_LOG("Install Error,MoveFile error  Path =%s", source.c_str());
            return UndoCopy(journal, CP_USER_COPY_ERROR);
        }
    }
    if (!journal.Commit()) {
        VQ_LOG("Install Error,DeleteFile error  Path =%s", CopyJournal::kDefaultFolder);
        return CP_USER_FILE_ERROR;
    }
    return CP_USER_SUCCESS;
}
