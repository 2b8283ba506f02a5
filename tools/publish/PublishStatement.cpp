/*
 * Plans, reads, checks and writes the freshness statements that tell launchers which release of a
 * file is the current one. For a new release, PlanFreshStatement compares the file's MD5 with the
 * latest statement found beside it or in the served tree, and picks epoch and serial from that.
 * RefreshFreshStatement instead starts from the file's own statement and moves its expiry, or
 * starts a new epoch. Both only fill in a FreshStatement; WriteSignedStatement turns it into
 * signed text and puts it on disk. Reading for planning checks no signature, which is the work of
 * VerifyStatementFile.
 */
#include "tools/publish/PublishStatement.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "signature/UpdateSignature.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"

namespace fs = std::filesystem;

namespace {
// The upper end for serials and epochs alike; both are tested against it before they are raised,
// because signed overflow is undefined.
constexpr std::int64_t kLastSerial = std::numeric_limits<std::int64_t>::max();

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Whether a is a later release than b: a higher epoch, or the same and a higher serial.
bool Later(const FreshStatement& a, const FreshStatement& b) {
    // The epoch outranks the serial: epoch 1 with serial 5 is later than epoch 0 with serial 900.
    return a.epoch != b.epoch ? a.epoch > b.epoch : a.serial > b.serial;
}

// The latest of the statements served for name: the served tree's and the one at
// besidePath. False with a message when one of them is there but unreadable.
bool LatestServed(const std::string& name, const std::string& besidePath, const std::string& after,
                  FreshStatement& latest, bool& found, std::string& error) {
    found = false;
    std::vector<std::string> paths = {besidePath};
    if (!after.empty()) paths.push_back((fs::path(after) / name).string() + kFreshSuffix);
    for (const std::string& path : paths) {
        FreshStatement s;
        std::string why;
        const int read = ReadStatementFile(path, s, why);
        // A statement that is there but cannot be read ends the search. Passing over it could
        // yield a serial that launchers have already gone beyond.
        if (read < 0) {
            error = "cannot read the served statement " + path + ": " + why;
            return false;
        }
        // The order of these two lines matters: latest holds nothing to compare with until found
        // is set, so the first statement read is taken as it is.
        if (read > 0 && (!found || Later(s, latest))) latest = s;
        found = found || read > 0;
    }
    return true;
}

// For messages: serial 8 of epoch 2 gives "serial 8 (epoch 2)", while epoch 0 is left out and
// gives "serial 8".
std::string Release(const FreshStatement& s) {
    return "serial " + std::to_string(s.serial) + (s.epoch != 0 ? " (epoch " + std::to_string(s.epoch) + ")" : "");
}
} // namespace

bool ParseSerialChoice(const PublishArgs& args, SerialChoice& choice, std::string& error) {
    choice = SerialChoice{};
    if (args.Has("after")) {
        choice.after = args.Value("after");
        std::error_code ec;
        // Checked here because LatestServed takes a missing statement file as "none served", so a
        // mistyped folder would otherwise go unnoticed.
        if (!fs::is_directory(choice.after, ec)) {
            error = "--after needs the folder of the served tree; \"" + choice.after + "\" is not a folder";
            return false;
        }
    }
    if (args.Has("serial") && !ParseFreshSerial(args.Value("serial"), choice.serial)) {
        error = "--serial needs a number from 1 to 2^63-1, got \"" + args.Value("serial") + "\"";
        return false;
    }
    return true;
}

// Serial 0 and an empty folder mean "not given" and add nothing, so the other subcommand sees the
// same choice that was parsed here.
void AppendSerialChoice(const SerialChoice& choice, std::vector<std::string>& args) {
    if (!choice.after.empty()) args.insert(args.end(), {"--after", choice.after});
    if (choice.serial != 0) args.insert(args.end(), {"--serial", std::to_string(choice.serial)});
}

int ReadStatementFile(const std::string& statementPath, FreshStatement& statement, std::string& why) {
    std::error_code ec;
    if (!fs::exists(statementPath, ec)) return 0;
    std::string served, text, signature;
    if (!ReadFileBytes(statementPath, served)) {
        why = "cannot read the file";
        return -1;
    }
    // A file that does not split has no signature line, so all of it is taken as the statement's
    // text.
    if (!SplitSignedStatement(served, text, signature)) text = served;
    return ParseFreshStatement(text, statement, why) ? 1 : -1;
}

bool VerifyStatementFile(const std::string& publicKey, const std::string& statementPath, FreshStatement& statement,
                         std::string& why) {
    std::string served, text, signature;
    if (!ReadFileBytes(statementPath, served)) {
        why = "cannot read " + statementPath;
        return false;
    }
    // With a signature line, the signature covers the text before it and not the whole file.
    // Without one, the whole file is checked against the ".sig" beside it.
    if (SplitSignedStatement(served, text, signature)) {
        if (!Ed25519Verify(publicKey, text, signature)) {
            why = statementPath + ": its signature line does not verify";
            return false;
        }
    } else if (text = served; !Ed25519VerifyFile(publicKey, statementPath, statementPath + ".sig")) {
        why = statementPath + ": no signature line, and " + statementPath + ".sig missing or not valid";
        return false;
    }
    if (!ParseFreshStatement(text, statement, why)) {
        why = statementPath + ": " + why;
        return false;
    }
    return true;
}

bool WriteSignedStatement(const std::string& privateKey, const std::string& statementPath,
                          const FreshStatement& statement, std::string& error) {
    const std::string text = FormatFreshStatement(statement);
    std::string signature;
    if (!Ed25519Sign(privateKey, text, signature)) {
        error = "signing " + statementPath + " failed";
        return false;
    }
    if (!WriteFileAtomically(statementPath, JoinSignedStatement(text, signature), 0644, error)) return false;
    // Only now: until the rename a reader of the older form still found its pair.
    if (::unlink((statementPath + ".sig").c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + statementPath + ".sig: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool PlanFreshStatement(const std::string& path, const std::string& name, const std::string& md5, int days,
                        const SerialChoice& choice, FreshStatement& statement, std::string& error) {
    FreshStatement served;
    bool found = false;
    // Two places are searched: beside the file, and in the "--after" tree if one was given.
    if (!LatestServed(name, path + kFreshSuffix, choice.after, served, found, error)) return false;
    statement = FreshStatement{};
    statement.file = name;
    statement.md5 = md5;
    statement.expires = Now() + static_cast<std::int64_t>(days) * 86400;
    statement.epoch = found ? served.epoch : 0;
    // This test comes before the one for "--serial", so unchanged bytes keep the served serial
    // even when another was asked for. Only the expiry is new.
    if (found && served.md5 == md5) {
        // The release served again: nothing new for a launcher to take.
        statement.serial = served.serial;
        return true;
    }
    // With serial 7 served, "--serial 7" is refused and "--serial 9" is taken; gaps are allowed.
    // Without the option the serial becomes 8.
    if (choice.serial != 0) {
        if (found && choice.serial <= served.serial) {
            error = "--serial " + std::to_string(choice.serial) + " is not above the served " + Release(served) +
                    " of " + name + ": launchers that took it would refuse the new release";
            return false;
        }
        statement.serial = choice.serial;
        return true;
    }
    if (found) {
        if (served.serial == kLastSerial) {
            error = "the serial of " + name + " cannot grow any more: start a new epoch (refresh --new-epoch)";
            return false;
        }
        statement.serial = served.serial + 1;
        return true;
    }
    statement.serial = Now();
    std::fprintf(stderr,
                 "vqpublish: warning: the serial of %s comes from the clock (%lld): no statement beside it and no "
                 "--after SERVERDIR to outgrow\n",
                 name.c_str(), static_cast<long long>(statement.serial));
    return true;
}

bool RefreshFreshStatement(const std::string& privateKey, const std::string& path, const std::string& name, int days,
                           bool newEpoch, std::string& error) {
    std::string bytes, why;
    if (!ReadFileBytes(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    const std::string md5 = FreshMd5Of(bytes);
    FreshStatement statement;
    const std::string statementPath = path + kFreshSuffix;
    // 0 (no statement) and 1 (read) go on by different ways below: the first gets a planned
    // statement, the second must match the file unless a new epoch starts.
    const int read = ReadStatementFile(statementPath, statement, why);
    if (read < 0) {
        error = "cannot read " + statementPath + ": " + why +
                "; remove it and publish the file anew (\"vqpublish sign --after\" the served tree)";
        return false;
    }
    // No statement lies beside the file and the empty SerialChoice names no served tree, so the
    // plan yields epoch 0 and a serial from the clock.
    if (read == 0 && !PlanFreshStatement(path, name, md5, days, SerialChoice{}, statement, error)) return false;
    if (newEpoch) {
        if (statement.epoch == kLastSerial) {
            error = "the epoch of " + statementPath + " cannot grow any more";
            return false;
        }
        // Serial 900 of epoch 2 becomes the current time in epoch 3. The MD5 is taken from the
        // file, so this way does not ask whether the bytes still match the old statement.
        ++statement.epoch;
        statement.serial = Now();
        statement.md5 = md5;
    } else if (read > 0 && (statement.md5 != md5 || statement.file != name)) {
        error = path + " is not the release its statement names (" + statement.file + ", md5 " + statement.md5 +
                "; the file: " + name + ", md5 " + md5 +
                "): a new release is published with \"vqpublish sign\" or \"vqpublish tree\"";
        return false;
    }
    // Both ways meet here: whatever the statement's origin, name and expiry are set anew before it
    // is signed.
    statement.file = name;
    statement.expires = Now() + static_cast<std::int64_t>(days) * 86400;
    return WriteSignedStatement(privateKey, statementPath, statement, error);
}
