#pragma once
// Bytes from the system's random source, for names and identities no one may guess.
#include <cstddef>

// Fills buffer with size random bytes; false when the system gives none.
bool SystemRandomBytes(void* buffer, std::size_t size);
