#pragma once
// Resuming a cut download.
//
// The validator of a 200 response of at least 1 MiB (its strong ETag, else its
// Last-Modified) is recorded beside the temporary file ("~Vq.resume." before its
// name) with the address it came from. A transfer that fails keeps the temporary
// file and its record when the file holds bytes, within the size bound; anything
// else is removed. The next download of the same address (whatever its query)
// asks for the rest with a range request guarded by If-Range: a 206 is appended when
// its Content-Range begins exactly where the kept bytes end and runs to the end of
// the file, its length (if announced) is that range's, and it repeats the recorded
// validator (the same strong ETag, or the same Last-Modified); the file must then
// reach the range's total. A 200 starts the file again; a 416 or any other 206
// starts again from byte 0 within the same transfer. Both files go once the
// download ends in place or fails its final size check.
#include <cstdint>
#include <string>

#include "download/HttpResponse.h"

// Smaller files are not worth a record (two more file operations each, for
// thousands of small files): a failed attempt fetches them again whole.
constexpr std::int64_t kMinResumableBytes = 1 << 20;

// A download's address without its query: the launcher adds a different one to
// every attempt, and it names the same file.
std::string UrlKey(const std::string& url);

// Writes "<address without query>\n<validator>\n" in one piece; false when it is
// longer than a record may be or cannot be written.
bool WriteResumeRecord(const std::string& path, const std::string& urlKey, const std::string& validator);
// The validator of a record made for urlKey; empty when there is none, it is
// damaged, or it was made for another address.
std::string ReadResumeRecord(const std::string& path, const std::string& urlKey);

// What the body of a response does with the temporary file.
enum class BodyDecision {
    StartOver, // the whole file, from byte 0: the kept bytes (if any) go
    Continue,  // the rest of the kept bytes: appended after them
    Restart,   // the kept bytes cannot be continued: the transfer starts again
    TooLarge,  // the file would pass the bound: the transfer ends
    Refuse,    // not the file (an error page): the transfer ends
};

// The kept bytes a request asked the rest of: their length (0: none, the whole file
// was asked for) and the validator they came with.
struct KeptBytes {
    std::int64_t length = 0;
    std::string validator;
};

// Decides for the response whose first body byte (or whose end, without body) has
// come: announced is its announced length (-1: none), bound the most bytes the
// file may hold.
BodyDecision DecideBody(const HttpResponse& response, std::int64_t announced, const KeptBytes& kept,
                        std::int64_t bound);
