#pragma once
// How much the launcher takes from the update server. A server is not trusted: what
// lies beyond one of these bounds is refused, never stored or read to its end.
#include <cstdint>

// The scrambled-file reader refuses a file of this size or more (30 MiB); so do the
// readers of descriptions, manifests and the patch history that go through it.
constexpr std::int64_t kServerFileLimit = 31457280;
// The most a download of a description, a manifest or the patch history may bring.
constexpr std::int64_t kMaxServerFileBytes = kServerFileLimit - 1;
// The most a download of a version file may bring: one short version text, of
// which only the first 64 bytes are read.
constexpr std::int64_t kMaxVersionFileBytes = 64 * 1024;
// The most records (packages, file lines, manifest entries, patch steps) taken from
// one server file; a reader stops there and logs it.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr std::int64_t kMaxServerRecords = 64; // fuzz builds only
#else
constexpr std::int64_t kMaxServerRecords = 1000000;
#endif
// A download without a size bound (a file of our own choosing, not the server's).
constexpr std::int64_t kNoSizeBound = INT64_MAX;
// The update server's mirrors a file is asked from in turn: the main one, then two
// backups (the base addresses of the configuration).
constexpr int kMirrorCount = 3;
