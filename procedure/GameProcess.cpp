#include "procedure/GameProcess.h"

#include <cerrno>
#include <memory>

#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "util/FileUtil.h"
#include "util/Log.h"

namespace {
const char* const kGameExecutable = "QUORVENTIDE.exe";
} // namespace

bool CheckGameProcess(WindowHandle parent) {
    std::unique_ptr<ProcessHandle> game = FindProcessByName(kGameExecutable);
    if (!game) return true;
    if (ShowMessageBox(L"遊戲主程式正在運行\r\n是否關閉遊戲主程式?", L"提示", parent) != 1) return false;
    errno = 0;
    if (!game->Terminate()) {
        VQ_LOG("TerminateProcess Error,  errorcode =%d  ", errno);
        return false;
    }
    return true;
}
