#include "download/ResumeRecord.h"

#include <string_view>

#include "platform/FileIo.h"

namespace {

constexpr std::size_t kMaxResumeRecordBytes = 4096;

// Whether this 206 is the rest of the very bytes kept: it begins where they end,
// ends with the file, carries what its range names (when it announces a length),
// and repeats the validator they came with. A server that ignored If-Range still
// names the version it sends; one that names none cannot be trusted to continue.
bool ContinuesKeptBytes(const HttpResponse& r, std::int64_t announced, const KeptBytes& kept) {
    if (!r.hasRange || r.rangeFirst != kept.length || r.rangeLast + 1 != r.rangeTotal) return false;
    if (announced >= 0 && announced != r.rangeLast - r.rangeFirst + 1) return false;
    return (!r.etag.empty() && r.etag == kept.validator) ||
           (!r.lastModified.empty() && r.lastModified == kept.validator);
}

} // namespace

std::string UrlKey(const std::string& url) {
    return url.substr(0, url.find('?'));
}

bool WriteResumeRecord(const std::string& path, const std::string& urlKey, const std::string& validator) {
    const std::string text = urlKey + "\n" + validator + "\n";
    if (text.size() > kMaxResumeRecordBytes) return false;
    UniqueFd fd = OpenFile(path, kOpenWrite | kOpenCreate | kOpenTruncate, 0644);
    if (!fd) return false;
    const bool ok = WriteAll(fd.Get(), text.data(), text.size());
    return fd.Close() && ok;
}

std::string ReadResumeRecord(const std::string& path, const std::string& urlKey) {
    char buffer[kMaxResumeRecordBytes + 1];
    ssize_t got = -1;
    {
        UniqueFd fd = OpenFile(path, kOpenRead);
        if (!fd) return {};
        got = ReadSome(fd.Get(), buffer, sizeof buffer);
    }
    if (got <= 0 || static_cast<std::size_t>(got) > kMaxResumeRecordBytes) return {};
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    const std::size_t first = text.find('\n');
    if (first == std::string_view::npos || text.substr(0, first) != urlKey) return {};
    const std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find('\n');
    if (second == std::string_view::npos || second + 1 != rest.size()) return {};
    const std::string_view validator = rest.substr(0, second);
    return UsableValidator(validator) ? std::string(validator) : std::string();
}

BodyDecision DecideBody(const HttpResponse& response, std::int64_t announced, const KeptBytes& kept,
                        std::int64_t bound) {
    if (response.status == 200) return announced > bound ? BodyDecision::TooLarge : BodyDecision::StartOver;
    if (kept.length > 0 && (response.status == 206 || response.status == 416)) {
        if (response.status == 206 && response.hasRange && response.rangeTotal > bound) return BodyDecision::TooLarge;
        if (response.status == 206 && ContinuesKeptBytes(response, announced, kept)) return BodyDecision::Continue;
        return BodyDecision::Restart;
    }
    return BodyDecision::Refuse;
}
