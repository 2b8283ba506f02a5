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
