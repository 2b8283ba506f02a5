// The text helpers that server text and paths pass through (util/StringUtil.h,
// util/PathSafety.h). A path that IsSafeRelativePath accepts must stay below its
// root once normalised, in the form the file-system boundary gives it ('\' -> '/')
// and in BackslashToSlash's form; server text always decodes to UTF-8.
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/FileSystem.h"
#include "util/PathSafety.h"
#include "util/StringUtil.h"

namespace {
// Whether a relative path, normalised, still lies below the folder it is used in.
bool StaysBelowRoot(const std::string& slashForm) {
    const std::filesystem::path normal = std::filesystem::path(slashForm).lexically_normal();
    if (normal.is_absolute() || normal.has_root_path()) return false;
    return normal.empty() || *normal.begin() != "..";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string slashes = BackslashToSlash(text);
    if (slashes.size() != text.size()) fuzz::Fail("BackslashToSlash changed the length");
    UrlEncodePath(text);

    if (IsSafeRelativePath(text)) {
        if (!StaysBelowRoot(ToNativePath(text))) fuzz::Fail("a safe path leaves its root", ToNativePath(text));
        if (!StaysBelowRoot(slashes)) fuzz::Fail("a safe path leaves its root", slashes);
    }

    const std::string decoded = ServerTextToUtf8(text);
    if (!fuzz::IsUtf8(decoded)) fuzz::Fail("server text decodes to text that is not UTF-8");
    if (ServerTextToUtf8(decoded) != decoded) fuzz::Fail("decoded server text changes when decoded again");
    if (IsSafeRelativePath(decoded) && !StaysBelowRoot(ToNativePath(decoded)))
        fuzz::Fail("a safe decoded path leaves its root", decoded);
    return 0;
}
