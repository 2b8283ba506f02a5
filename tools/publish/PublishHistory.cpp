// vqpublish history: the patch history "AutoPatch.ini" that chains the steps.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Profile.h"
#include "tools/publish/PublishPackages.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"

namespace fs = std::filesystem;

namespace {
// Builds the patch history in memory as an ordered list of from/to pairs and then writes the whole
// file anew. The command line, the versions and the signing key are checked first, so a bad option
// ends the run before the history is touched. An existing file then fills the list, the --step
// pairs are merged in by their starting version, and a pair's place in the list becomes its
// section number. The registration object at the end makes Run known under this name.
const char kName[] = "history";

void Help() {
    std::printf("Usage: vqpublish history --out AUTOPATCH [--step OLDVER:NEWVER]... [--now VERSION]\n"
                "Writes the patch history AUTOPATCH (the server's AutoPatch/AutoPatch.ini) or\n"
                "extends an existing one with the steps given, in order (a step that starts from\n"
                "the same version as an existing one replaces it, as the launcher would take the\n"
                "later one). VersionNow becomes VERSION, or the last step's NEWVER when --now is\n"
                "not given.\n\n"
                "Options:\n"
                "  --out PATH              the history file (required; created when missing)\n"
                "  --step OLDVER:NEWVER    a step, repeatable\n"
                "  --now TEXT              the newest version\n"
                "  --sign KEYFILE          also write the history's .sig with this private key\n"
                "                          and, when it is a tree's AutoPatch/AutoPatch.ini,\n"
                "                          its freshness statement (.fresh)\n"
                "  --expires-in DAYS       how long the statement holds (default 14)\n"
                "  --after SERVERDIR       the folder of the tree being served: a new history's\n"
                "                          serial is one above the one served there\n"
                "  --serial N              the new history's serial, above the one served\n");
}

// Ends a message that opens with the word version, a quote and the refused text, which is why it
// starts with the closing quote.
const char kBadVersion[] = "\" must be 1 to 63 bytes without blanks, control characters, #, /, \\, , or =";

int Run(int argc, char** argv) {
    PublishArgs args(argc, argv, {"out", "step", "now", "sign", "expires-in", "after", "serial"}, {});
    if (auto done = HelpOrBadLine(args, kName, Help)) return *done;
    if (!args.Positional().empty()) return PublishError(kName, "unexpected argument \"" + args.Positional()[0] + "\"");
    if (!args.Has("out")) return PublishError(kName, "--out is required");
    if (!args.Has("step") && !args.Has("now")) return PublishError(kName, "give a --step or --now (see --help)");
    const std::string file = args.Value("out");
    std::vector<std::pair<std::string, std::string>> added;
    for (const std::string& step : args.Values("step")) {
        const auto colon = step.find(':');
        // Exactly one colon is accepted: 5001:5002 splits into two versions, while 5001 and
        // 5001:5002:5003 are both refused.
        if (colon == std::string::npos || step.find(':', colon + 1) != std::string::npos)
            return PublishError(kName, "--step needs OLDVER:NEWVER, got \"" + step + "\"");
        const std::string from = step.substr(0, colon), to = step.substr(colon + 1);
        // Both halves are later written unescaped as INI values, so they have to pass this check
        // before they are queued.
        for (const std::string& v : {from, to})
            if (!PublishVersionOk(v)) return PublishError(kName, "version \"" + v + kBadVersion);
        if (from == to) return PublishError(kName, "the step " + step + " leads nowhere");
        added.emplace_back(from, to);
    }
    if (args.Has("now") && !PublishVersionOk(args.Value("now")))
        return PublishError(kName, "version \"" + args.Value("now") + kBadVersion);
    std::string error, privateKey;
    int days = 0;
    if (!ParseExpiresIn(args.Has("expires-in"), args.Value("expires-in"), days, error))
        return PublishError(kName, error);
    SerialChoice choice;
    if (!ParseSerialChoice(args, choice, error)) return PublishError(kName, error);
    // Loaded before the history is read or written, so an unusable key file cannot leave a new
    // history without its signature. Without --sign the key stays empty and is passed on that way.
    if (args.Has("sign") && !LoadSigningKey(args.Value("sign"), privateKey, error)) return PublishError(kName, error);

    // The steps as the launcher reads them: sections without both versions are
    // skipped, and a later step from the same version replaces an earlier one.
    std::vector<std::pair<std::string, std::string>> steps;
    std::string now;
    std::error_code ec;
    // When the file does not exist, the list and VersionNow start out empty and the new history
    // holds only what the command line gives.
    if (fs::exists(file, ec)) {
        if (!fs::is_regular_file(file, ec)) return PublishError(kName, "\"" + file + "\" is not a file");
        char buffer[260];
        ReadProfileString("PatchHistory", "VersionNow", "", buffer, sizeof buffer, file.c_str());
        now = buffer;
        const int count = ReadProfileInt("PatchHistory", "PatchNum", 0, file.c_str());
        // PatchNum comes from the file, so the fixed cap bounds the loop if the number is absurdly
        // large. A missing, zero or negative count runs no pass.
        for (int i = 0; i < count && i < 100000; ++i) {
            const std::string section = "Patch_" + std::to_string(i);
            char a[260], b[260];
            ReadProfileString(section.c_str(), "VersionFrom", "", a, sizeof a, file.c_str());
            ReadProfileString(section.c_str(), "VersionTo", "", b, sizeof b, file.c_str());
            // A skipped section is also absent from the rewritten file, and those after it move
            // up: with Patch_1 incomplete, the old Patch_2 is written as Patch_1.
            if (!*a || !*b) continue;
            bool replaced = false;
            for (auto& step : steps)
                if (step.first == a) step.second = b, replaced = true;
            if (!replaced) steps.emplace_back(a, b);
        }
    }
    // Same merge rule as for the sections above, so a starting version appears once in the list. A
    // history of 1 to 2 and 2 to 3, given --step 2:4 --step 4:5, becomes 1 to 2, 2 to 4, 4 to 5,
    // with VersionNow 5.
    for (const auto& [from, to] : added) {
        bool replaced = false;
        for (auto& step : steps) {
            if (step.first == from) {
                // Must run before the assignment below, while step.second still holds the old
                // target. Repeating a step unchanged prints nothing.
                if (step.second != to)
                    std::fprintf(stderr, "vqpublish history: the step from %s now leads to %s instead of %s\n",
                                 from.c_str(), to.c_str(), step.second.c_str());
                step.second = to;
                replaced = true;
            }
        }
        if (!replaced) steps.emplace_back(from, to);
        // Set on every pass, so the last --step on the command line decides, even when it replaced
        // an entry in the middle of the list.
        now = to;
    }
    if (args.Has("now")) now = args.Value("now");

    // PatchNum is the list's size and the sections count up from Patch_0 without gaps, which the
    // reading loop above relies on: two steps give PatchNum=2, Patch_0 and Patch_1.
    std::string text = "[PatchHistory]\r\nPatchNum=" + std::to_string(steps.size()) + "\r\nVersionNow=" + now + "\r\n";
    for (std::size_t i = 0; i < steps.size(); ++i)
        text += "[Patch_" + std::to_string(i) + "]\r\nVersionFrom=" + steps[i].first +
                "\r\nVersionTo=" + steps[i].second + "\r\n";
    // A bare file name has no parent folder to create. The result in ec is not looked at here; the
    // write that follows is the step whose failure ends the run.
    if (fs::path(file).has_parent_path()) fs::create_directories(fs::path(file).parent_path(), ec);
    if (!PublishFileBytes(privateKey, file, text, days, choice, error)) return PublishError(kName, error);
    std::printf("%s: %zu steps, VersionNow %s%s\n", file.c_str(), steps.size(), now.c_str(),
                args.Has("sign") ? ", signed" : "");
    return 0;
}

SubcommandRegistration g_history(kName, "write or extend the patch history AutoPatch.ini", Run);
} // namespace
