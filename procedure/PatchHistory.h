#pragma once
// The server's patch history "AutoPatch.ini" as the game patch reads it: the newest
// version and the steps, each from one version to the next.
#include <map>
#include <string>
#include <vector>

// Reads "PatchNum" and "VersionNow" of section "PatchHistory" and the "Patch_<i>"
// sections present with i below PatchNum, in ascending order of i (at most
// kMaxServerRecords of them). steps maps each "VersionFrom" to its "VersionTo"; a later
// section replaces an earlier one with the same "VersionFrom"; a section without
// both versions is skipped. False when PatchNum is not positive or VersionNow is empty.
bool ReadPatchHistory(const std::string& path, std::string& nowVersion, std::map<std::string, std::string>& steps);
// The same on a history's text in memory; name stands for the file in log lines.
bool ReadPatchHistoryText(const std::string& text, const std::string& name, std::string& nowVersion,
                          std::map<std::string, std::string>& steps);

// The steps the game patch takes from version, in order: each from the version the
// previous one reached. Each step is taken once, so a cycle ends the chain. The last
// element's second is where the chain ends (version itself when there is no step).
std::vector<std::pair<std::string, std::string>> PatchChainFrom(const std::map<std::string, std::string>& steps,
                                                                const std::string& version);

// For every version the steps name (each "VersionFrom" and each "VersionTo"), where
// PatchChainFrom of it ends, all found in one pass over the steps: time and memory
// grow with the number of steps alone. A version the steps do not name ends at
// itself. The chain from a version that no step leaves, or that lies on a cycle,
// ends at that version; from any other version it ends where the chain from its
// step's "VersionTo" ends.
std::map<std::string, std::string> PatchChainEnds(const std::map<std::string, std::string>& steps);

// The versions, among those given and those the steps name, from which PatchChainFrom
// does not end at nowVersion, each with where its chain ends, in ascending order of
// version (each once; an empty version is left out).
std::vector<std::pair<std::string, std::string>> PatchChainsNotReaching(const std::map<std::string, std::string>& steps,
                                                                        std::vector<std::string> versions,
                                                                        const std::string& nowVersion);
