// vqpublish keygen / sign / verify: the Ed25519 keys and detached signatures that
// let a launcher built with VQ_UPDATE_PUBLIC_KEY trust what it downloads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/FileIo.h"
#include "signature/Freshness.h"
#include "signature/UpdateSignature.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"

namespace {
// Implements three subcommands around one Ed25519 key pair: one creates the pair, one signs files
// with the private key, one checks them with the public key. Keys are raw bytes in memory and
// hexadecimal text on disk, so both key files can be read and copied as text. Signing and
// verifying take their files in command line order and stop at the first failure, which leaves the
// results for earlier files in place. Files that change in place on a server carry a freshness
// statement besides their signature, and both subcommands recognise them by the same test.
void KeygenHelp() {
    std::printf("Usage: vqpublish keygen [--force] PRIVATE_KEY_FILE [PUBLIC_KEY_FILE]\n"
                "Makes an Ed25519 key pair. The private key file (64 hexadecimal digits) is\n"
                "readable by its owner only; the public key goes to PUBLIC_KEY_FILE (default\n"
                "PRIVATE_KEY_FILE.pub) and is printed: build the launcher with\n"
                "-DVQ_UPDATE_PUBLIC_KEY=<it>. An existing file is kept unless --force.\n");
}

// Creates path for the owner only, refusing to follow a link or reuse a file whose
// permissions we did not set.
bool WriteSecretFile(const std::string& path, const std::string& text, bool force, std::string& error) {
    // Needed because O_EXCL below refuses an existing name. The result can be ignored: a file that
    // was not there is fine, and one that could not be removed makes the open fail. If the name is
    // a link, the link goes and its target stays.
    if (force) ::unlink(path.c_str());
    // Passing 0600 at creation means there is no moment at which other users could open the file.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno) +
                (errno == EEXIST ? " (use --force to replace it)" : "");
        return false;
    }
    ::fchmod(file.Get(), 0600);
    bool ok = WriteAll(file.Get(), text.data(), text.size());
    // Close is on the left of && so that it runs even after a failed write. Its result counts too,
    // since some write errors only show up when the file is closed.
    ok = file.Close() && ok;
    // A partly written key is removed, so it cannot be taken for a usable one and does not block
    // the next run without --force.
    if (!ok) {
        error = "cannot write " + path;
        ::unlink(path.c_str());
    }
    return ok;
}

int RunKeygen(int argc, char** argv) {
    PublishArgs args(argc, argv, {}, {"force"});
    if (auto done = HelpOrBadLine(args, "keygen", KeygenHelp)) return *done;
    const auto& pos = args.Positional();
    if (pos.empty() || pos.size() > 2)
        return PublishError("keygen", "give PRIVATE_KEY_FILE [PUBLIC_KEY_FILE] (see --help)");
    // The default appends to the whole name: server.key gives server.key.pub.
    const std::string privatePath = pos[0], publicPath = pos.size() > 1 ? pos[1] : pos[0] + ".pub";
    // Tested before a key is made, so a refusal here leaves nothing behind. The private path needs
    // no such test, because WriteSecretFile itself fails on an existing file unless forced.
    if (!args.Has("force") && ::access(publicPath.c_str(), F_OK) == 0)
        return PublishError("keygen", publicPath + " exists (use --force to replace it)");
    std::string privateKey, publicKey, error;
    if (!Ed25519GenerateKeyPair(privateKey, publicKey)) return PublishError("keygen", "key generation failed");
    if (!WriteSecretFile(privatePath, BytesToHex(privateKey) + "\n", args.Has("force"), error))
        return PublishError("keygen", error);
    // The public key may be read by everyone, hence 0644. If it cannot be written, the new private
    // key is removed again, so that no half of a pair remains.
    if (!WriteFileAtomically(publicPath, BytesToHex(publicKey) + "\n", 0644, error)) {
        ::unlink(privatePath.c_str());
        return PublishError("keygen", error);
    }
    // The last line printed is the bare public key, ready to be copied into the build option.
    std::printf("private key: %s (owner only)\npublic key:  %s\n%s\n", privatePath.c_str(), publicPath.c_str(),
                BytesToHex(publicKey).c_str());
    return 0;
}

void SignHelp() {
    std::printf("Usage: vqpublish sign --key KEYFILE [--expires-in DAYS] [--after SERVERDIR]\n"
                "                      [--serial N] FILE...\n"
                "Writes FILE.sig beside each FILE: the 64-byte Ed25519 signature over the\n"
                "file's bytes exactly as they will be served (sign after scrambling). A FILE\n"
                "that changes in place on the server (a tree's LauncherVersion/version,\n"
                "GameVersion/version, InstallVersion/version or AutoPatch/AutoPatch.ini) also\n"
                "gets its freshness statement FILE.fresh (statement and signature line in one\n"
                "file), which expires after DAYS (default 14). Its serial names the release:\n"
                "bytes already served keep theirs; new bytes get one above the serial served,\n"
                "that of the statement beside FILE or, with --after, in the served tree\n"
                "SERVERDIR (the higher), or the one given with --serial, which must be above it.\n"
                "Without either statement the serial is the time (a warning says so).\n");
}

int RunSign(int argc, char** argv) {
    PublishArgs args(argc, argv, {"key", "expires-in", "after", "serial"}, {});
    if (auto done = HelpOrBadLine(args, "sign", SignHelp)) return *done;
    if (!args.Has("key")) return PublishError("sign", "--key KEYFILE is required");
    if (args.Positional().empty()) return PublishError("sign", "give at least one FILE (see --help)");
    std::string privateKey, error;
    int days = 0;
    if (!ParseExpiresIn(args.Has("expires-in"), args.Value("expires-in"), days, error))
        return PublishError("sign", error);
    SerialChoice choice;
    if (!ParseSerialChoice(args, choice, error)) return PublishError("sign", error);
    // Options and key are settled before the loop, so a mistake in them is reported before the
    // first signature is written.
    if (!LoadSigningKey(args.Value("key"), privateKey, error)) return PublishError("sign", error);
    // The same days and serial choice go to each file; a number given with --serial is therefore
    // used for the whole list.
    for (const auto& file : args.Positional()) {
        if (!SignPublishedFile(privateKey, file, days, choice, error)) return PublishError("sign", error);
        std::printf("%s.sig%s\n", file.c_str(), FreshEntryPointOf(file).empty() ? "" : " (and its statement)");
    }
    return 0;
}

void VerifyHelp() {
    std::printf("Usage: vqpublish verify --public-key KEYFILE FILE...\n"
                "Checks FILE.sig beside each FILE against the public key, as the launcher\n"
                "will. A freshness statement (FILE ending in .fresh) is checked by its\n"
                "signature line or, in the older form without one, by its .sig; a FILE that\n"
                "changes in place on a server has its statement FILE.fresh checked too, when\n"
                "there is one, and it must name FILE's bytes. Exits 1 at the first file that\n"
                "does not verify.\n");
}

// The size test has to come first: for a text shorter than the ending, the unsigned subtraction
// would wrap around. With a.fresh and .fresh it is 7 - 6, so the comparison starts at position 1.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// FILE as the launcher checks it: its signature and, for a file that changes in
// place, the statement beside it.
bool VerifyOne(const std::string& publicKey, const std::string& file, std::string& error) {
    FreshStatement statement;
    // A statement named directly is checked by itself; the bytes of the file it belongs to are not
    // compared on this path.
    if (EndsWith(file, kFreshSuffix)) return VerifyStatementFile(publicKey, file, statement, error);
    if (!Ed25519VerifyFile(publicKey, file, file + ".sig")) {
        error = file + ": signature missing or not valid";
        return false;
    }
    // The statement is optional here: an ordinary file, or one that changes in place but has no
    // statement beside it, passes on its signature alone.
    if (FreshEntryPointOf(file).empty() || ::access((file + kFreshSuffix).c_str(), F_OK) != 0) return true;
    std::string bytes;
    if (!VerifyStatementFile(publicKey, file + kFreshSuffix, statement, error)) return false;
    // A good signature on the statement does not show that it belongs to the present bytes. If
    // FILE and its .sig were renewed but an earlier .fresh stayed, both signatures verify and only
    // this MD5 comparison tells them apart.
    if (!ReadFileBytes(file, bytes) || FreshMd5Of(bytes) != statement.md5) {
        error = file + kFreshSuffix + ": names md5 " + statement.md5 + ", not that of " + file;
        return false;
    }
    return true;
}

int RunVerify(int argc, char** argv) {
    PublishArgs args(argc, argv, {"public-key"}, {});
    if (auto done = HelpOrBadLine(args, "verify", VerifyHelp)) return *done;
    std::string publicKey, error;
    // A missing option and an unreadable key file share one message; ReadKeyFile runs only when
    // the option was given.
    if (!args.Has("public-key") || !ReadKeyFile(args.Value("public-key"), publicKey))
        return PublishError("verify", "--public-key needs a file of 64 hexadecimal digits");
    if (args.Positional().empty()) return PublishError("verify", "give at least one FILE (see --help)");
    for (const auto& file : args.Positional()) {
        // Ends the run at the first bad file, so the lines already printed cover exactly the files
        // before it and later ones remain unchecked.
        if (!VerifyOne(publicKey, file, error)) return PublishError("verify", error);
        std::printf("%s: good signature\n", file.c_str());
    }
    return 0;
}

// These objects are constructed before main starts, which is how the three subcommands get
// registered without a call from elsewhere in this code.
SubcommandRegistration g_keygen("keygen", "make an Ed25519 key pair for signing updates", RunKeygen);
SubcommandRegistration g_sign("sign", "write the .sig of files with a private key", RunSign);
SubcommandRegistration g_verify("verify", "check the .sig of files against a public key", RunVerify);
} // namespace
