// vqpublish scramble / unscramble: the scrambled form of descriptions and manifests.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "patch/UnCypt.h"
#include "signature/UpdateSignature.h"
#include "tools/publish/Subcommand.h"

namespace fs = std::filesystem;

namespace {
// The launcher refuses to read a file of this size or more.
constexpr std::uintmax_t kScrambledLimit = 31457280u;
// Fifteen characters and the closing NUL make the 16 bytes that LooksScrambled compares, so the
// length of this text and the loop bound there must change together.
const char kSignatureText[] = "SEPCIAL_FILE_HD";

// Undoes the XOR on the first 16 bytes only and compares them with the signature. The CRC is not
// looked at, so a scrambled file with damaged content still counts as scrambled. Anything shorter
// than the 100-byte header cannot be scrambled.
bool LooksScrambled(const std::string& bytes) {
    if (bytes.size() < 100) return false;
    CryptKey key = BuildCryptKey();
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned char plain = static_cast<unsigned char>(bytes[i]) ^ key[i % key.size()];
        if (plain != static_cast<unsigned char>(kSignatureText[i])) return false;
    }
    return true;
}

struct Paths {
    std::string in, out;
};

// One command on one FILE (--out PATH for another target): answers --help and the
// command line's errors, then runs work on the paths.
int RunOnFile(const char* name, const char* help, int (*work)(const Paths&), int argc, char** argv) {
    PublishArgs args(argc, argv, {"out"}, {});
    if (auto done = HelpOrBadLine(args, name, [&] { std::fputs(help, stdout); })) return *done;
    if (args.Positional().size() != 1) return PublishError(name, "give exactly one FILE (see --help)");
    Paths paths;
    paths.in = args.Positional()[0];
    // Without --out the target is the input itself, so each work function must cope with in and
    // out being the same path.
    paths.out = args.Value("out", paths.in);
    std::error_code ec;
    if (!fs::is_regular_file(paths.in, ec)) return PublishError(name, "\"" + paths.in + "\" is not a readable file");
    return work(paths);
}

constexpr char kScrambleHelp[] = "Usage: vqpublish scramble [--out PATH] FILE\n"
                                 "Scrambles a description or manifest the way the launcher unscrambles it: a\n"
                                 "100-byte header carrying the content's CRC-32, then the content, every byte\n"
                                 "XORed with the launcher's key table. In place unless --out is given. Refuses a\n"
                                 "file that is already scrambled or too large for the launcher (30 MiB).\n";

int Scramble(const Paths& paths) {
    std::string bytes;
    std::error_code ec;
    // The header counts towards the limit: 31457179 bytes of content make 31457279 and pass, one
    // byte more makes 31457280 and is refused. On failure file_size returns the largest uintmax_t,
    // and adding 100 wraps it round to 99, which would pass; hence the test of ec as well.
    if (fs::file_size(paths.in, ec) + 100 >= kScrambledLimit || ec)
        return PublishError("scramble", "\"" + paths.in + "\" is too large: the launcher reads at most 30 MiB");
    if (!ReadFileBytes(paths.in, bytes)) return PublishError("scramble", "cannot read \"" + paths.in + "\"");
    // A second pass would wrap the first header as if it were content, and unscrambling once would
    // then give scrambled bytes instead of the text.
    if (LooksScrambled(bytes)) return PublishError("scramble", "\"" + paths.in + "\" is already scrambled");
    if (!CryptFile(BuildCryptKey(), paths.in, paths.out))
        return PublishError("scramble", "cannot write \"" + paths.out + "\"");
    std::printf("%s: scrambled\n", paths.out.c_str());
    return 0;
}

int RunScramble(int argc, char** argv) {
    return RunOnFile("scramble", kScrambleHelp, Scramble, argc, argv);
}

constexpr char kUnscrambleHelp[] = "Usage: vqpublish unscramble [--out PATH] FILE\n"
                                   "Turns a scrambled description or manifest back into its text and checks the\n"
                                   "CRC-32 in its header. In place unless --out is given; on a CRC mismatch nothing\n"
                                   "is written and the exit code is 1. A file that is not scrambled is copied\n"
                                   "unchanged (or left alone in place).\n";

int Unscramble(const Paths& paths) {
    // Work on a copy beside the target so that a failed check leaves both files as they were.
    std::string temp = paths.out + ".tmp-vqpublish";
    std::error_code ec;
    fs::copy_file(paths.in, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) return PublishError("unscramble", "cannot write \"" + temp + "\": " + ec.message());
    // Works in place on the copy, so when it reports a mismatch only the copy has to be removed
    // and neither in nor out has been touched.
    if (!UnCyptFile(BuildCryptKey(), temp)) {
        fs::remove(temp, ec);
        return PublishError("unscramble", "\"" + paths.in + "\" is damaged: its content does not match its CRC");
    }
    // The temporary name lies in the target's folder, so this stays a rename within one directory,
    // which replaces an existing target in one step. When out equals in, this is the moment the
    // scrambled file gives way to its text.
    fs::rename(temp, paths.out, ec);
    if (ec) {
        fs::remove(temp, ec);
        return PublishError("unscramble", "cannot write \"" + paths.out + "\"");
    }
    std::printf("%s: plain text\n", paths.out.c_str());
    return 0;
}

int RunUnscramble(int argc, char** argv) {
    return RunOnFile("unscramble", kUnscrambleHelp, Unscramble, argc, argv);
}

SubcommandRegistration g_scramble("scramble", "scramble a description or manifest", RunScramble);
SubcommandRegistration g_unscramble("unscramble", "unscramble a description or manifest, checking its CRC",
                                    RunUnscramble);
} // namespace
