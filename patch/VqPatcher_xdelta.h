#pragma once
// VCDIFF deltas (RFC 3284) through the xdelta3 program, run without a shell; its
// diagnostics go to the log.
#include "patch/VqPatcher.h"

class VqPatcher_xdelta : public VqPatcher {
public:
    int GetPatchType() override { return 2; }
    int MakePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath) override;
    int ApplyPatch(const std::string& sourcePath, const std::string& deltaPath, const std::string& outputPath) override;
};

// The process-wide patcher, created on first use and never freed.
VqPatcher& SharedXdeltaPatcher();
