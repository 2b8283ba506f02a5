#pragma once
// Freshness statements: a signed note beside each update file that changes in place
// on the server (the version files and the patch history), naming the file, the MD5
// of its bytes, a serial that grows with every statement and an expiry time. A
// launcher with an update key takes such a file only with a statement that verifies,
// names it, matches its bytes, carries a serial no lower than the highest it has
// taken for that file, and has not expired. This stops a mirror from serving files
// that were once signed but are old (a replay) or from serving yesterday's tree for
// ever (a freeze).
//
//   [fresh]
//   file=GameVersion/version
//   md5=<32 hexadecimal digits>
//   serial=<1 to 2^63-1>
//   expires=<YYYY-MM-DDTHH:MM:SSZ>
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
    std::int64_t expires = 0; // seconds since 1970-01-01 UTC
};

// Reads a statement strictly: the section [fresh] and the four keys, each exactly
// once, nothing else (blank lines and CR LF line ends allowed). False, with the
// reason in why, for anything else.
bool ParseFreshStatement(const std::string& text, FreshStatement& statement, std::string& why);
// The text of a statement as ParseFreshStatement reads it back.
std::string FormatFreshStatement(const FreshStatement& statement);

// "YYYY-MM-DDTHH:MM:SSZ" to seconds since 1970 and back. Parse: false for any other
// form or a date that does not exist.
bool ParseUtcTime(const std::string& text, std::int64_t& seconds);
std::string FormatUtcTime(std::int64_t seconds);

// A serial as a statement gives it: 1 .. 2^63-1 in plain decimal digits, without a
// sign or a leading zero.
bool ParseFreshSerial(const std::string& text, std::int64_t& serial);

// The test a statement failed, in the order they are made.
enum class FreshFault { None, OtherFile, Md5, OlderSerial, Expired };

// Whether a parsed statement vouches for a file: empty when it does, else which
// test failed (and, with fault, its kind). md5 is the file's MD5 (either case),
// highestSerial the highest serial taken for that file before (0: none), now the
// clock, grace how far that clock may be ahead of the true time.
std::string CheckFreshStatement(const FreshStatement& statement, const std::string& file, const std::string& md5,
                                std::int64_t highestSerial, std::int64_t now, std::int64_t grace = kFreshGraceSeconds,
                                FreshFault* fault = nullptr);

// The MD5 of bytes as a statement gives it (upper-case hexadecimal; no bytes too);
// empty when no digest can be computed.
std::string FreshMd5Of(const std::string& bytes);

// The clock the expiry is measured with: the system's, unless a test set one.
std::int64_t FreshnessNow();
// Tests only: a fixed clock (seconds since 1970); 0 returns to the system clock.
void SetFreshnessClockForTesting(std::int64_t seconds);

// The highest serial taken for a file (0 when none), kept in the launcher's
// settings store for the player, and its update once a file has been taken.
std::int64_t ReadTakenSerial(const std::string& file);
bool WriteTakenSerial(const std::string& file, std::int64_t serial);
