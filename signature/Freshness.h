#pragma once
// Freshness statements: a signed note beside each update file that changes in place
// on the server (the version files and the patch history), naming the file, the MD5
// of its bytes, a serial that names that release of the file, an epoch and an expiry
// time. A launcher with an update key takes such a file only with a statement that
// verifies, names it, matches its bytes, is not older than the release it has taken
// for that file, and has not expired. This stops a mirror from serving files that
// were once signed but are old (a replay) or from serving yesterday's tree for ever
// (a freeze).
//
//   [fresh]
//   file=GameVersion/version
//   md5=<32 hexadecimal digits>
//   serial=<1 to 2^63-1>
//   epoch=<0 to 2^63-1>          (optional; 0 when missing)
//   expires=<YYYY-MM-DDTHH:MM:SSZ>
//   signature=<128 hexadecimal digits>
//
// The serial names the content: a renewal of the expiry keeps it, and only a new
// release of the file raises it. The epoch is the operator's way out of a serial
// published too high: a statement of a higher epoch is taken whatever its serial.
// The signature line, the file's last, is the Ed25519 signature of every byte before
// it, so a statement and its signature reach a mirror as one file and a reader never
// sees them mismatched. Statements of the older form carry no signature line and
// have their signature beside them in "<file>.fresh.sig".
#include <cstdint>
#include <string>

// The statement of "<file>" lies in "<file>.fresh", its signature in "<file>.fresh.sig".
constexpr char kFreshSuffix[] = ".fresh";
// A statement is small; anything larger is refused unread.
constexpr std::size_t kFreshStatementLimit = 4096;
// A player's clock may be this far ahead of the true time.
constexpr std::int64_t kFreshGraceSeconds = 24 * 60 * 60;

struct FreshStatement {
    std::string file;         // the path under the mirror's base, forward slashes
    std::string md5;          // upper-case hexadecimal
    std::int64_t serial = 0;  // 1 .. 2^63-1
    std::int64_t epoch = 0;   // 0 .. 2^63-1
    std::int64_t expires = 0; // seconds since 1970-01-01 UTC
};

// The signature line's key.
constexpr char kFreshSignatureKey[] = "signature=";

// Splits a statement file as served into the signed text (every byte before the
// signature line) and the signature's 64 raw bytes. False when the file has no
// signature line (the older form) or a malformed one (signature then empty).
bool SplitSignedStatement(const std::string& served, std::string& signedText, std::string& signature);
// The file as served: the statement's text and its signature line.
std::string JoinSignedStatement(const std::string& signedText, const std::string& signature);

// Reads a statement strictly: the section [fresh] and the four keys, each exactly
// once, and at most one epoch, nothing else (blank lines and CR LF line ends allowed). False, with the
// reason in why, for anything else.
bool ParseFreshStatement(const std::string& text, FreshStatement& statement, std::string& why);
// The text of a statement as ParseFreshStatement reads it back (the epoch line only
// when the epoch is not 0).
std::string FormatFreshStatement(const FreshStatement& statement);

// "YYYY-MM-DDTHH:MM:SSZ" to seconds since 1970 and back. Parse: false for any other
// form or a date that does not exist.
bool ParseUtcTime(const std::string& text, std::int64_t& seconds);
std::string FormatUtcTime(std::int64_t seconds);

// A serial as a statement gives it: 1 .. 2^63-1 in plain decimal digits, without a
// sign or a leading zero.
bool ParseFreshSerial(const std::string& text, std::int64_t& serial);

// What a launcher has taken of a file: the epoch, serial and MD5 of the statement of
// the release it took last (all empty or 0 when none).
struct TakenRelease {
    std::int64_t epoch = 0;
    std::int64_t serial = 0;
    std::string md5; // upper-case hexadecimal; empty when only the serial is known
};

// The test a statement failed, in the order they are made.
enum class FreshFault { None, OtherFile, Md5, OlderEpoch, OlderSerial, SameSerialOtherRelease, Expired };

// Whether a parsed statement vouches for a file: empty when it does, else which
// test failed (and, with fault, its kind). md5 is the file's MD5 (either case),
// taken what was taken for that file before, now the clock, grace how far that clock
// may be ahead of the true time. A statement of a higher epoch than taken passes
// whatever its serial; of the same epoch, a higher serial passes, and the same
// serial only with the MD5 taken under it (two releases under one serial are
// refused).
std::string CheckFreshStatement(const FreshStatement& statement, const std::string& file, const std::string& md5,
                                const TakenRelease& taken, std::int64_t now, std::int64_t grace = kFreshGraceSeconds,
                                FreshFault* fault = nullptr);

// The MD5 of bytes as a statement gives it (upper-case hexadecimal; no bytes too);
// empty when no digest can be computed.
std::string FreshMd5Of(const std::string& bytes);

// The clock the expiry is measured with: the system's, unless a test set one.
std::int64_t FreshnessNow();
#ifdef VQ_TEST_SEAMS
// Test builds only: a fixed clock (seconds since 1970); 0 returns to the system clock.
void SetFreshnessClockForTesting(std::int64_t seconds);
#endif

// The release taken last for a file (nothing taken: all 0), as the serial store keeps
// it (signature/SerialStore.cpp: two places, the higher wins).
TakenRelease ReadTakenRelease(const std::string& file);
// Under the serial store's lock, across processes: checks statement against what was
// taken for file (as CheckFreshStatement, with the clock FreshnessNow()) and, when it
// passes, records it as taken. Empty when taken, else the reason (and fault).
std::string TakeFreshRelease(const FreshStatement& statement, const std::string& file, const std::string& md5,
                             FreshFault* fault = nullptr);
// True once after a read found both places of the serial store damaged or empty with
// at least one damaged (logged then): the window reports it.
bool TakeReleasesLostNotice();
