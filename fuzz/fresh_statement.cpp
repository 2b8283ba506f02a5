// The freshness statement reader (signature/Freshness.h) on a statement's bytes: a
// statement read names a file without blanks, an upper-case MD5 of 32 digits, a
// serial of 1 to 2^63-1 and an expiry; written out again it reads back the same and
// writes the same text; a statement refused says why and leaves the result alone.
// The time reader on the bytes too: what it takes prints back as the very text. The
// split of a served statement into its signed text and signature: what it takes
// joins back into the very bytes.
#include "fuzz/FuzzSupport.h"
#include "signature/Freshness.h"

namespace {
bool Same(const FreshStatement& a, const FreshStatement& b) {
    return a.file == b.file && a.md5 == b.md5 && a.serial == b.serial && a.epoch == b.epoch && a.expires == b.expires;
}

bool UpperHex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputCheck check;
    const std::string text(reinterpret_cast<const char*>(data), size);
    FreshStatement statement;
    statement.serial = -1;
    std::string why;
    const bool read = ParseFreshStatement(text, statement, why);
    if (!read) {
        if (why.empty()) fuzz::Fail("a statement is refused without a reason");
        if (statement.serial != -1 || !statement.file.empty()) fuzz::Fail("a refused statement changed the result");
    } else {
        if (size > kFreshStatementLimit) fuzz::Fail("a statement larger than the limit was read");
        if (statement.file.empty() || statement.file.find_first_of(" \t\r\n") != std::string::npos)
            fuzz::Fail("a statement's file is empty or holds a blank", statement.file);
        if (!UpperHex32(statement.md5)) fuzz::Fail("a statement's md5 is not 32 upper-case digits", statement.md5);
        if (statement.serial < 1) fuzz::Fail("a statement's serial is below 1");
        if (statement.epoch < 0) fuzz::Fail("a statement's epoch is below 0");
        if (statement.expires < 0) fuzz::Fail("a statement expires before 1970");
        const std::string written = FormatFreshStatement(statement);
        FreshStatement again;
        if (!ParseFreshStatement(written, again, why)) fuzz::Fail("a statement written does not read back", why);
        if (!Same(again, statement)) fuzz::Fail("a statement written reads back otherwise", written);
        if (FormatFreshStatement(again) != written) fuzz::Fail("a statement read back writes otherwise", written);
    }

    std::string signedText, signature;
    if (SplitSignedStatement(text, signedText, signature)) {
        if (signature.size() != 64) fuzz::Fail("a split signature is not 64 bytes");
        const std::string joined = JoinSignedStatement(signedText, signature);
        // The split takes upper- or lower-case digits and an optional CR; the join
        // writes upper case and LF: the same statement, the same signature.
        std::string again, signatureAgain;
        if (!SplitSignedStatement(joined, again, signatureAgain) || again != signedText || signatureAgain != signature)
            fuzz::Fail("a split statement joins into another one");
        if (text.compare(0, signedText.size(), signedText) != 0) fuzz::Fail("the signed text is not the file's start");
    }

    // The time reader takes only the one form, which is how the writer prints it.
    if (size >= 20) {
        const std::string time = text.substr(0, 20);
        std::int64_t seconds = -1;
        if (ParseUtcTime(time, seconds) && FormatUtcTime(seconds) != time)
            fuzz::Fail("a time read prints back otherwise", time + " / " + FormatUtcTime(seconds));
    }
    return 0;
}
