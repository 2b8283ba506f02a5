/*
 * Decides how the game is started and starts it. LaunchGame asks NeedsD3D12, which reads two saved
 * options through ReadRegistryText, then builds the command line, derives the working folder from
 * it and reports the outcome to analytics and the main window. The runtime check and the cached
 * prompt answer stand apart from that path and serve the caller before the launch.
 */
#include "app/flow/GameLaunch.h"

#include <cstring>

#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Window.h"
#include "util/GameRegistry.h"
#include "util/Log.h"
#include "util/StringUtil.h"

namespace {

const char* const kUninstallKey = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const kRuntimeName = "Microsoft Visual C++ 2013 Redistributable (x64)";
const char* const kGameSettingsKey = "SOFTWARE\\Velnor\\QUORVENTIDE";

// Registry type numbers as the game's settings store them.
constexpr int REG_TYPE_TEXT = 1;
constexpr int REG_TYPE_BINARY = 3;
constexpr int REG_TYPE_NUMBER = 4;
constexpr std::size_t kValueBufferBytes = 256;

// In the player's cache folder, so that the answer is remembered per user and
// survives a reboot.
std::string CacheFilePath() {
    // Joined without a separator, so the folder must come with its trailing one.
    return GetCacheFolder() + "ktTempCacheFile";
}

// A wide character beyond the first plane: only a text of 32-bit units has one in a
// single unit (one of 16-bit units is UTF-16 already).
bool BeyondFirstPlane(std::uint32_t unit) {
    return unit > 0xFFFF;
}

// Bytes of a text value stored as UTF-16 with its terminating zero.
std::size_t WideValueBytes(const std::wstring& text) {
    // Starts at 1 for the terminating zero: "19" gives 3 units, 6 bytes.
    std::size_t units = 1;
    for (wchar_t c : text) units += BeyondFirstPlane(static_cast<std::uint32_t>(c)) ? 2 : 1;
    return units * 2;
}

} // namespace

bool IsVcRuntimeInstalled() {
    for (const std::string& name : GameRegistrySubKeys(RegistryRoot::LocalMachine, kUninstallKey)) {
        if (name.empty() || name[0] != '{') continue;
        auto value = GameRegistryRead(RegistryRoot::LocalMachine, std::string(kUninstallKey) + name, "DisplayName");
        if (!value) continue;
        std::string text;
        if (value->type == RegistryValue::Type::Text) {
            text = value->text;
        } else if (value->type == RegistryValue::Type::Binary) {
            // Raw bytes are taken as narrow text; the cut at the first zero below drops the
            // terminator and whatever follows it.
            text.assign(value->bytes.begin(), value->bytes.end());
        } else {
            continue;
        }
        // The display name is read into a buffer of 1024 bytes.
        text = text.substr(0, std::strlen(text.c_str()));
        // 1023 characters leave room for the terminating zero.
        if (text.size() > 1023) text.resize(1023);
        // A substring match, so a version number after "(x64)" does no harm.
        if (text.find(kRuntimeName) != std::string::npos) return true;
    }
    return false;
}

int ReadCacheInt(const char* section, const char* key) {
    return ReadProfileInt(section, key, 0, CacheFilePath().c_str());
}

bool WriteCacheInt(const char* section, const char* key, int value) {
    return WriteProfileInt(section, key, value, CacheFilePath().c_str());
}

// Brings every value type to text, so callers compare one form. The text is assigned only on
// success; after -1 it holds what the caller passed in.
int ReadRegistryText(const std::string& valueName, const std::string& keyPath, std::wstring& text) {
    auto value = GameRegistryRead(RegistryRoot::CurrentUser, keyPath, valueName);
    if (!value) return -1;
    switch (value->type) {
    case RegistryValue::Type::Number:
        // The signed cast makes 0xFFFFFFFF read "-1".
        text = Utf8ToWide(std::to_string(static_cast<std::int32_t>(value->number)));
        return REG_TYPE_NUMBER;
    case RegistryValue::Type::Binary: {
        // The limit counts all stored bytes, before the cut at the first zero.
        if (value->bytes.size() > kValueBufferBytes) return -1;
        std::string narrow(value->bytes.begin(), value->bytes.end());
        text = Utf8ToWide(narrow.substr(0, std::strlen(narrow.c_str())));
        return REG_TYPE_BINARY;
    }
    case RegistryValue::Type::Text:
    default: {
        std::string narrow = value->text.substr(0, std::strlen(value->text.c_str()));
        std::wstring wide = Utf8ToWide(narrow);
        // 127 first-plane characters and the zero fill 256 bytes and pass; 128 need 258 and fail.
        if (WideValueBytes(wide) > kValueBufferBytes) return -1;
        text = wide;
        return REG_TYPE_TEXT;
    }
    }
}

bool NeedsD3D12() {
    std::wstring dlss;
    std::wstring rayTracing;
    ReadRegistryText("UserSettingType_DLSS_h2296658573", kGameSettingsKey, dlss);
    ReadRegistryText("UserSettingType_RayTracing_h205829675", kGameSettingsKey, rayTracing);
    // A failed read leaves its string empty, which is not "19", so missing settings mean no
    // Direct3D 12 argument.
    return dlss == L"19" || rayTracing == L"19";
}

std::wstring GameCommandLine(bool d3d12) {
    return Utf8ToWide(kGameExecutable) + L" " + (d3d12 ? L"-force-d3d12" : L"");
}

std::wstring GameWorkingDir(const std::wstring& commandLine) {
    // Searches the whole line, so an argument containing a backslash would move the cut; the
    // present one has none.
    std::size_t slash = commandLine.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : commandLine.substr(0, slash);
}

void LaunchGame(WindowHandle mainWindow, const AnalyticsSink& analytics) {
    bool d3d12 = NeedsD3D12();
    std::wstring commandLine = GameCommandLine(d3d12);
    std::wstring workingDir = GameWorkingDir(commandLine);
    std::string narrowDir = WideToUtf8(workingDir);
    std::string narrowLine = WideToUtf8(commandLine);
    WriteLog("start patch vexlo= %s ,cmdline =%s", narrowDir.c_str(), narrowLine.c_str());

    int error = 0;
    if (StartGameProcess(commandLine, workingDir, &error)) {
        // The event goes out before the message, because the flow answers a successful start by
        // ending the dialog.
        if (analytics) analytics(L"LE_GameStartSuccess", L"");
        SendWindowMessage(mainWindow, NM_GAME_START_RESULT, 1, 0);
    } else {
        if (analytics) analytics(L"LE_GameStartError", Utf8ToWide(std::to_string(error)));
        SendWindowMessage(mainWindow, NM_GAME_START_RESULT, 0, error);
    }
}
