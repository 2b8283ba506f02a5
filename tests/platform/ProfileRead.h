#pragma once
// Reads a profile string as the launcher does, checking the buffer's contract: the
// value cut to the capacity and ended by a zero.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Profile.h"

inline std::string ReadString(const char* section, const char* key, const std::string& path, std::size_t capacity = 260,
                              const char* def = "dflt") {
    std::string buffer(capacity, '\x7f');
    std::size_t n = ReadProfileString(section, key, def, buffer.data(), capacity, path.c_str());
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(std::strlen(buffer.c_str()), n);
    return buffer.substr(0, n);
}
