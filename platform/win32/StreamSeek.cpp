#include <cstdio>

#include "platform/FileIo.h"

// The C runtime's 64-bit forms: its off_t has 32 bits here.
bool SeekStream(std::FILE* stream, std::int64_t offset) {
    return _fseeki64(stream, offset, SEEK_SET) == 0;
}

std::int64_t StreamSize(std::FILE* stream) {
    if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
    return _ftelli64(stream);
}
