#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>

bool Cp936ToUtf16(const char* text, std::size_t length, std::u16string& out) {
    out.clear();
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-16LE", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;

    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char chunk[4096];
    while (inLeft > 0) {
        char* o = chunk;
        std::size_t oLeft = sizeof chunk;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        std::size_t produced = sizeof chunk - oLeft;
        for (std::size_t k = 0; k + 1 < produced; k += 2)
            out += static_cast<char16_t>(static_cast<unsigned char>(chunk[k]) |
                                         (static_cast<unsigned char>(chunk[k + 1]) << 8));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (a lead byte at the very end): replace one byte.
            out += u'?';
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return true;
}
