// The Windows build's own reading of the machine facts, on the system the tests run on.
#include "../TelemetryFixture.h"

#include "telemetry/win32/MachineFacts.h"
#include "util/StringUtil.h"

#include <windows.h>

namespace {

std::string SystemProgram(const char* name) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return WideToUtf8(std::wstring(folder, length)) + "\\" + name;
}

// A cold start of a child may miss the 500 ms once; a second start does not.
std::string IpconfigOutputOnce() {
    std::string output;
    for (int attempt = 0; attempt < 3 && output.empty(); ++attempt) output = ReadIpconfigOutput();
    return output;
}

} // namespace

// The current folder is the game's: a program planted there under the tool's name
// (here the system's hostname tool) must not be the one that answers.
TEST_F(TelemetryTest, IpconfigRunsFromTheSystemFolderNotTheCurrentOne) {
    const std::string planted = m_dir + "/ipconfig.exe";
    // The child is started from the current folder; a search from there would find this.
    ASSERT_TRUE(CopyFileW(Utf8ToWide(SystemProgram("hostname.exe")).c_str(), Utf8ToWide(planted).c_str(), FALSE));

    const std::string output = IpconfigOutputOnce();
    ASSERT_FALSE(output.empty()) << "ipconfig gave nothing within its wait";
    EXPECT_LE(output.size(), 4096u);
    EXPECT_NE(output.find("Physical"), std::string::npos) << output;
    EXPECT_NE(output.find(" . . : "), std::string::npos) << output;
}
