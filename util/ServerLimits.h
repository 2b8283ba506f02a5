#pragma once
// How much the launcher takes from the update server. A server is not trusted: what
// lies beyond one of these bounds is refused, never stored or read to its end.
#include <cstdint>

// The scrambled-file reader refuses a file of this size or more (30 MiB); so do the
// readers of descriptions, manifests and the patch history that go through it.
constexpr std::int64_t kServerFileLimit = 31457280;
// The most records (packages, file lines, manifest entries, patch steps) taken from
// one server file; a reader stops there and logs it.
constexpr std::int64_t kMaxServerRecords = 1000000;
