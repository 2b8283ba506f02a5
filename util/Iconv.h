#pragma once
// An owned iconv conversion: closed when it goes out of scope.
#include <iconv.h>

#include <memory>
#include <type_traits>

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using UniqueIconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// The conversion from the encoding `from` to `to`; empty when the system has none.
inline UniqueIconv OpenIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    return UniqueIconv(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
}
