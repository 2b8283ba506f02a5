#pragma once
// Binary deltas: rebuild a file from its installed version and a delta, and make
// such deltas. The patcher knows nothing of packages, tags or MD5 sums.
#include <string>

class VqPatcher {
public:
    virtual ~VqPatcher() = default;
    virtual int GetPatchType() = 0;
    // Writes patchPath = the delta that turns oldPath into newPath, behind the 5-byte
    // tag "VQXD\0". 0 success, 3 a path empty, 2 the encoder failed, 4 the delta file
    // could not be opened, 7 reading it or writing the tagged file failed.
    virtual int MakePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath) = 0;
    // Decodes the plain delta (no tag) against source into output, replacing an
    // existing output. 0 success, 2 failure (logged).
    virtual int ApplyPatch(const std::string& sourcePath, const std::string& deltaPath,
                           const std::string& outputPath) = 0;
};

// The 5 bytes in front of every delta that MakePatch writes.
inline constexpr char kVqxdTag[5] = {'V', 'Q', 'X', 'D', '\0'};
