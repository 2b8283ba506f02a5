#pragma once
// Patch and install descriptions ("patchinfo_<from>_<to>.ini", "intallinfo_<v>.ini"):
// the two versions of a step, its packages with size and MD5, and per package the
// game files it carries with their operation and MD5 sums.
#include <cstdint>
#include <string>
#include <vector>

#include "util/ServerLimits.h"

// One game file of a package.
// What a file line of a patch step does with its file (the line's second field).
enum PatchOperation : std::int32_t {
    kPatchNew = 1,     // a full file from the package
    kPatchChanged = 2, // a delta or LZMA chunk file applied to the installed file
    kPatchRemoved = 3, // the file is deleted
};

struct PatchFileInfo {
    std::string m_strFileName;     // relative to the game folder, backslashes
    std::int32_t m_nPatchType = 0; // a PatchOperation; anything else is skipped
    std::int32_t m_nExtra = 0;     // read and not used
    std::string m_md5Check;        // MD5 text of the content after the operation
    std::string m_md5Source;       // MD5 text of the installed file (checked for deltas)
};

// One package archive of a step.
struct PackageInfo {
    std::string m_strName; // file name, relative to the folder of the packages
    std::int32_t m_nFileCount = 0;
    std::int32_t m_nSize = 0;
    std::string m_strMd5; // upper-case hex text, compared byte for byte
    std::vector<PatchFileInfo> m_vecFiles;
};

class ProfileFile;

class VqPatchInfo {
public:
    VqPatchInfo();
    virtual ~VqPatchInfo();

    // Unscrambles the description in place, then reads versions, packages and every
    // package's file lines. -1 for an empty path, otherwise 0; a description that
    // cannot be unscrambled or read leaves the object empty (the callers find out
    // through the empty versions).
    int InputPatchInfoFile(const std::string& path);
    // The same without the file lines (each package's list stays empty).
    int InputInstallInfoFile(const std::string& path);
    // The same on a description's bytes in memory, plain or scrambled; name stands for
    // the file in log lines.
    int InputPatchInfoBytes(std::string bytes, const std::string& name);
    int InputInstallInfoBytes(std::string bytes, const std::string& name);

    std::string GetVersionOld() const { return m_strVersionOld; }
    std::string GetVersionNew() const { return m_strVersionNew; }
    std::vector<PackageInfo> GetPackages() const { return m_vecPackages; }

    // More records (packages and file lines together) than any real step has: the
    // reader stops adding records there, so a hostile count cannot exhaust memory.
    static constexpr std::int64_t kMaxRecords = kMaxServerRecords;

private:
    int Read(const std::string& path, bool withFiles);
    int ReadBytes(std::string bytes, bool withFiles, const std::string& name);
    void ReadProfile(const ProfileFile& profile, bool withFiles, const std::string& path);

    std::string m_strVersionOld;
    std::string m_strVersionNew;
    std::vector<PackageInfo> m_vecPackages;
};
