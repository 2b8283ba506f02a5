// The patch history reader (procedure/PatchHistory.h) on a history's bytes, as the
// game patch reads it: a history read has a newest version, at most the records
// bound of steps, each between two non-empty UTF-8 versions; the chain of steps
// from any version takes each step once, each from where the last one ended. For
// some inputs also on the file, which must read the same.
#include <cstdio>
#include <set>

#include "fuzz/FuzzSupport.h"
#include "procedure/PatchHistory.h"
#include "util/ServerLimits.h"

namespace {
const char kPath[] = "AutoPatch.ini";

void CheckChain(const std::map<std::string, std::string>& steps, const std::string& version) {
    const auto chain = PatchChainFrom(steps, version);
    if (chain.size() > steps.size()) fuzz::Fail("a chain takes more steps than the history has");
    std::string at = version;
    std::set<std::string> taken;
    for (const auto& [from, to] : chain) {
        if (from != at) fuzz::Fail("a chain's step starts elsewhere than the last one ended", from + " / " + at);
        auto it = steps.find(from);
        if (it == steps.end() || it->second != to) fuzz::Fail("a chain takes a step the history lacks", from);
        if (!taken.insert(from).second) fuzz::Fail("a chain takes a step twice", from);
        at = to;
    }
    // The chain ends only where no step it has not taken leads on.
    auto next = steps.find(at);
    if (next != steps.end() && taken.count(at) == 0) fuzz::Fail("a chain stops before a step it could take", at);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check(files ? fuzz::Writes::Files : fuzz::Writes::Nothing);
    std::string now;
    std::map<std::string, std::string> steps;
    const bool read = ReadPatchHistoryText(std::string(reinterpret_cast<const char*>(data), size), kPath, now, steps);
    if (read && now.empty()) fuzz::Fail("a history is read without a newest version");
    if (!read && !steps.empty()) fuzz::Fail("a history refused has steps");
    if (steps.size() > static_cast<std::size_t>(kMaxServerRecords))
        fuzz::Fail("a history has more steps than the bound");
    if (!fuzz::IsUtf8(now)) fuzz::Fail("a newest version is not UTF-8", now);
    for (const auto& [from, to] : steps) {
        if (from.empty() || to.empty()) fuzz::Fail("a step has an empty version");
        if (!fuzz::IsUtf8(from) || !fuzz::IsUtf8(to)) fuzz::Fail("a step's version is not UTF-8", from + " / " + to);
    }
    if (!steps.empty()) {
        CheckChain(steps, steps.begin()->first);
        CheckChain(steps, now);
    }
    if (!files) return 0;

    fuzz::WriteInput(kPath, data, size);
    std::string nowFromFile;
    std::map<std::string, std::string> stepsFromFile;
    if (ReadPatchHistory(kPath, nowFromFile, stepsFromFile) != read || nowFromFile != now || stepsFromFile != steps)
        fuzz::Fail("the history file reads otherwise than its bytes");
    std::remove(kPath);
    fuzz::ForgetProfile(kPath);
    return 0;
}
