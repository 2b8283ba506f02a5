#include "signature/Freshness.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "checksum/CryptoLibrary.h"
#include "signature/UpdateSignature.h"

namespace {
#ifdef VQ_TEST_SEAMS
std::atomic<std::int64_t> g_testClock{0};
#endif

// Refusing the empty string matters to the callers: ParseFreshSerial reads s[0] and ParseUtcTime
// calls std::stoi right after this test. Signs and blanks, which std::stoi would accept, are
// refused too.
bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsHex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (unsigned char c : s)
        if (!std::isxdigit(c)) return false;
    return true;
}

std::string Upper(std::string s) {
    // std::toupper is undefined for negative values other than EOF, hence the cast through
    // unsigned char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of its year. No later step then needs a leap-year case.
    y -= m <= 2;
    // An era is 400 years, always 146097 days. The adjustment for negative years makes the
    // division round down instead of towards zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself y becomes 1969,
    // era 4, yoe 369, doy 306 and doe 135080, so the result is 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: the date of a day counted from 1970-01-01.
void CivilFromDays(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool LeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
} // namespace

bool ParseFreshSerial(const std::string& s, std::int64_t& serial) {
    // The digit test comes first because s[0] needs a non-empty string. Nineteen digits are at
    // most 9999999999999999999, which still fits in 64 unsigned bits, so the loop below cannot
    // wrap and one comparison at the end finds values above 2^63-1.
    if (!AllDigits(s) || s[0] == '0' || s.size() > 19) return false;
    std::uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    serial = static_cast<std::int64_t>(v);
    return true;
}

bool ParseUtcTime(const std::string& t, std::int64_t& seconds) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return false;
    // Reads one fixed-width field. The digit test keeps forms such as "+5" or " 5" out, and with
    // at most four digits std::stoi cannot overflow.
    auto num = [&](std::size_t at, std::size_t len, int& out) {
        std::string part = t.substr(at, len);
        if (!AllDigits(part)) return false;
        out = std::stoi(part);
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s))
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1970 || mo < 1 || mo > 12 || d < 1) return false;
    // February gets its extra day here: 2024-02-29 passes and 2023-02-29 does not. Since mo
    // indexes the table, the month range must have been checked before this line.
    if (d > kDays[mo - 1] + (mo == 2 && LeapYear(y) ? 1 : 0)) return false;
    if (h > 23 || mi > 59 || s > 59) return false;
    // DaysFromCivil returns 64 bits, which keeps the product from overflowing for years up to
    // 9999. 2000-03-01T00:00:00Z is day 11017, giving 951868800.
    seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

std::string FormatUtcTime(std::int64_t seconds) {
    // Computed here rather than by the C library, whose broken-down time differs
    // between systems for the years a statement may name.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    if (y < 0 || y > 9999) return {};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return buffer;
}

bool ParseFreshStatement(const std::string& text, FreshStatement& statement, std::string& why) {
    if (text.size() > kFreshStatementLimit) {
        why = "statement larger than " + std::to_string(kFreshStatementLimit) + " bytes";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        why = "statement holds a NUL byte";
        return false;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty() || lines[0] != "[fresh]") {
        why = "statement does not begin with [fresh]";
        return false;
    }
    FreshStatement out;
    bool seenFile = false, seenMd5 = false, seenSerial = false, seenEpoch = false, seenExpires = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            why = "statement line without '='";
            return false;
        }
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        for (unsigned char c : value) {
            if (c <= ' ' || c == 0x7F) {
                why = "statement value with a blank or control character";
                return false;
            }
        }
        bool* seen = nullptr;
        bool good = false;
        if (key == "file") {
            seen = &seenFile;
            good = !value.empty() && value.size() < 260;
            out.file = value;
        } else if (key == "md5") {
            seen = &seenMd5;
            good = IsHex32(value);
            out.md5 = Upper(value);
        } else if (key == "serial") {
            seen = &seenSerial;
            good = ParseFreshSerial(value, out.serial);
        } else if (key == "epoch") {
            seen = &seenEpoch;
            good = value == "0" || ParseFreshSerial(value, out.epoch);
            if (value == "0") out.epoch = 0;
        } else if (key == "expires") {
            seen = &seenExpires;
            good = ParseUtcTime(value, out.expires);
        } else {
            why = "statement has an unknown line \"" + key.substr(0, 32) + "\"";
            return false;
        }
        if (*seen) {
            why = "statement names " + key + " twice";
            return false;
        }
        if (!good) {
            why = "statement has a malformed " + key;
            return false;
        }
        *seen = true;
    }
    if (!(seenFile && seenMd5 && seenSerial && seenExpires)) {
        why = "statement lacks file, md5, serial or expires";
        return false;
    }
    statement = out;
    return true;
}

std::string FormatFreshStatement(const FreshStatement& s) {
    return "[fresh]\nfile=" + s.file + "\nmd5=" + Upper(s.md5) + "\nserial=" + std::to_string(s.serial) +
           (s.epoch != 0 ? "\nepoch=" + std::to_string(s.epoch) : std::string()) +
           "\nexpires=" + FormatUtcTime(s.expires) + "\n";
}

bool SplitSignedStatement(const std::string& served, std::string& signedText, std::string& signature) {
    signature.clear();
    const std::string key = kFreshSignatureKey;
    // The signature line is the last line: it begins the file or follows a line end.
    std::size_t at = served.rfind(key);
    while (at != std::string::npos && at != 0 && served[at - 1] != '\n')
        at = at == 0 ? std::string::npos : served.rfind(key, at - 1);
    if (at == std::string::npos) return false;
    std::string hex = served.substr(at + key.size());
    if (!hex.empty() && hex.back() == '\n') hex.pop_back();
    if (!hex.empty() && hex.back() == '\r') hex.pop_back();
    std::string bytes;
    if (hex.size() != 2 * kEd25519SignatureBytes || !HexToBytes(hex, bytes)) return false;
    signedText = served.substr(0, at);
    signature = bytes;
    return true;
}

std::string JoinSignedStatement(const std::string& signedText, const std::string& signature) {
    return signedText + kFreshSignatureKey + BytesToHex(signature) + "\n";
}

std::string CheckFreshStatement(const FreshStatement& s, const std::string& file, const std::string& md5,
                                const TakenRelease& taken, std::int64_t now, std::int64_t grace, FreshFault* fault) {
    FreshFault found = FreshFault::None;
    std::string why;
    const auto serials = [&] {
        return " (epoch " + std::to_string(s.epoch) + ", serial " + std::to_string(s.serial) + "; taken: epoch " +
               std::to_string(taken.epoch) + ", serial " + std::to_string(taken.serial) + ")";
    };
    if (s.file != file) {
        found = FreshFault::OtherFile;
        why = "statement is for " + s.file + ", not " + file;
    } else if (s.md5 != Upper(md5)) {
        found = FreshFault::Md5;
        why = "statement md5 " + s.md5 + " does not match the file's " + Upper(md5);
    } else if (s.epoch < taken.epoch) {
        found = FreshFault::OlderEpoch;
        why = "statement is of an older epoch" + serials();
    } else if (s.epoch == taken.epoch && s.serial < taken.serial) {
        found = FreshFault::OlderSerial;
        why = "statement serial " + std::to_string(s.serial) + " is older than " + std::to_string(taken.serial) +
              " taken before";
    } else if (s.epoch == taken.epoch && s.serial == taken.serial && !taken.md5.empty() && Upper(taken.md5) != s.md5) {
        found = FreshFault::SameSerialOtherRelease;
        why = "two releases under one serial: md5 " + s.md5 + " where " + Upper(taken.md5) + " was taken" + serials();
    } else if (now - grace >= s.expires) {
        // Checked as "expires + grace > now" without overflow for any parsed expiry.
        found = FreshFault::Expired;
        why = "statement expired at " + FormatUtcTime(s.expires) + ", the clock says " + FormatUtcTime(now);
    }
    if (fault) *fault = found;
    return why;
}

std::string FreshMd5Of(const std::string& bytes) {
    unsigned char digest[16];
    try {
        CryptoHash md5(CryptoHashKind::Md5);
        md5.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        md5.Final(digest);
    } catch (...) {
        // No digest matches a statement's.
        return std::string();
    }
    return BytesToHex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::int64_t FreshnessNow() {
#ifdef VQ_TEST_SEAMS
    if (const std::int64_t fixed = g_testClock.load()) return fixed;
#endif
    return static_cast<std::int64_t>(std::time(nullptr));
}

#ifdef VQ_TEST_SEAMS
void SetFreshnessClockForTesting(std::int64_t seconds) {
    g_testClock.store(seconds);
}
#endif
