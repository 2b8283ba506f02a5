#pragma once
// The patch engine. Patch mode applies one downloaded step to the installed game:
// check the description against the installed version and the packages against
// their MD5 sums, unpack every package into "TempUpdata\Unzip\", turn each packaged
// file into the file the game folder must receive (tags stripped, LZMA decoded,
// deltas applied) and check its MD5, and only when every file passed put the
// results into the game folder and delete the removed files. Install mode unpacks
// the packages of a full install into the game root ("..\").
//
// Work paths are relative to the current folder. Progress goes to the window as
// synchronous notifications (a null window receives nothing).
#include <cstdint>
#include <string>
#include <vector>

#include "patch/VqPatchInfo.h"
#include "platform/Types.h"

// Result codes of a run.
enum : int {
    CP_USER_SUCCESS = 0,
    CP_USER_VERSION_MISMATCH = 1,
    CP_USER_FILE_ERROR = 2,
    CP_USER_COPY_ERROR = 3,
    CP_USER_INFO_ERROR = 4,
    CP_USER_NO_GAMEINFO = 5,
    CP_USER_MD5_MAKE_ERROR = 6,
    CP_USER_MD5_MISMATCH = 7,
    CP_USER_UNZIP_ERROR = 8,
    CP_USER_ANALYSIS_ERROR = 9,
};

// Notifications to the window (numbers shared with the window).
enum : UINT {
    NM_PATCH_BEGIN = 17671,
    NM_PATCH_FAIL = 17672,       // lParam: the result code
    NM_PATCH_FILE_COUNT = 17673, // lParam: address of four int32 counts
    NM_PATCH_UNZIP = 17674,
    NM_PATCH_FILE_INDEX = 17675, // lParam: running index, from 1
    NM_PATCH_FILE_NAME = 17676,  // lParam: address of a zero-terminated name
    NM_PATCH_ANALYSE = 17677,
    NM_PATCH_OVERWRITE = 17678,
    NM_PATCH_CLEANUP = 17679, // wParam 1
    NM_PATCH_DONE = 17680,
    NM_UNZIP_BEGIN = 17681,
    NM_UNZIP_FILE_COUNT = 17682, // lParam: address of four int32 counts
    NM_UNZIP_PAGE = 17683,
    NM_UNZIP_FILE_NAME = 17684,    // lParam: address of the package name
    NM_UNZIP_FILE_INDEX = 17685,   // lParam: running index, from 1
    NM_UNZIP_FILE_MISSING = 17686, // lParam 2
    NM_UNZIP_FAIL = 17687,         // lParam 8
    NM_INSTALL_DONE = 17688,
};

class VqPatchUser {
public:
    explicit VqPatchUser(WindowHandle window);
    ~VqPatchUser();

    // Description file name and the folder that holds it and the packages.
    void SetPatchFiles(const std::string& patchInfoName, const std::string& patchDir);
    // The installed game's folder (the files of a step are relative to it).
    void SetGameDir(const std::string& gameDir);
    // Patch mode; returns a CP_USER_* code. On success the game folder holds the
    // step and the patch folder is deleted. On a failure before the copy phase the
    // game folder is untouched; a failure during it restores the game folder.
    int UpdatePatchFile();

    // Install description path and the folder of its packages.
    void SetInstallFiles(const std::string& installInfoPath, const std::string& installDir);
    // Install mode; 0, 2 (a package missing, or the game folder cannot take the
    // files), 3 (a game file cannot be replaced: the game folder is as it was) or 8 (a
    // package cannot be unpacked).
    int InstallGamePage();

    // Steps of patch mode, public for the tests.
    int CheckPatchPackages();
    bool AnalysisFileNew(const PatchFileInfo& file);
    bool AnalysisFileUpdate(const PatchFileInfo& file);
    // Copies source to destination without its leading tags; sets m_bUserXdel when
    // the delta tag was among them.
    bool DoAnalysisFile(const std::string& source, const std::string& destination);

    bool UsedDelta() const { return m_bUserXdel; }

private:
    LRESULT Send(UINT msg, WPARAM wParam, LPARAM lParam) const;
    int Fail(int code);
    void SendName(UINT msg, const std::string& name) const;
    // The phases of UpdatePatchFile, in order; each returns a CP_USER_* code (the
    // caller reports a failure).
    // Counts the new, changed and removed files of all packages.
    void CountAppliedFiles();
    // Unpacks every package into the unzip folder.
    int UnpackPhase();
    // The notifications of one way of unpacking the packages; 0: none sent.
    struct UnpackNotices {
        UINT name, index;    // before each package
        UINT missing, fails; // when a package is missing or cannot be unpacked
    };
    // Unpacks the packages of m_vecPackages, found in folder, into target (made
    // first for each package when makeTarget); a CP_USER_* code.
    int UnpackPackages(const std::string& folder, const char* target, bool makeTarget, const UnpackNotices& notices);
    // Makes and checks every new and changed file in the work folder.
    int UpdatePhase();
    int CopyPhase();
    // Install mode: puts the unpacked files of the install of version in place in the
    // game folder through the copy journal; a CP_USER_* code.
    int PlaceInstalledFiles(const std::string& version);
    bool PrepareResult(const std::string& p, const std::string& unzipped, const std::string& result);

    WindowHandle m_hWnd;
    std::string m_strGameDir;
    std::string m_strPatchInfoName;
    std::string m_strPatchDir;
    std::string m_strInstallInfoPath;
    std::string m_strInstallDir;
    std::string m_strVersionOld;
    std::string m_strVersionNew;
    bool m_bUserXdel = false;
    std::vector<PackageInfo> m_vecPackages;
    std::int32_t m_nTotal = 0;
    std::int32_t m_nNew = 0;
    std::int32_t m_nChange = 0;
    std::int32_t m_nRemove = 0;
};
