// The procedures' notifications and the install's timer: texts, progress and events,
// and the next step after each outcome.
#include "app/flow/LauncherFlow.h"

#include <cstdint>
#include <cstring>

#include "app/flow/FlowNotifications.h"
#include "app/flow/GameLaunch.h"
#include "app/flow/ILauncherView.h"
#include "app/flow/LauncherFlowShared.h"
#include "app/flow/ProgressText.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/StringUtil.h"

namespace {

// A repair reports each file in four phases (checking, downloading, replacing, done).
constexpr int kRepairPhasesPerFile = 4;

// The failure steps of each procedure, in notification order, with the words of their
// analytics events as the analytics service knows them (spelling included).
// The repair's failures carry the self-update's words: its steps are the same.
const wchar_t* const kSelfPatchWords[] = {L"down version", L"read version", L"down gameinfo",  L"cmp gameinfo",
                                          L"create dir",   L"down rpfile",  L"replace rpfile", L"replace gameinfo"};

struct GamePatchFailure {
    const wchar_t* word;
    const wchar_t* status; // status text before the event; null: none
    bool offersRepair;     // false: the event alone
};
const GamePatchFailure kGamePatchFailures[] = {
    {L"check gameinfo", L"遊戲更新失敗，未找到遊戲", true},
    {L"create dir", nullptr, true},
    {L"patch file", nullptr, true},
    {L"analy file", nullptr, true},
    {L"client version", nullptr, false},
    {L"game running", nullptr, false},
    {L"down patchfile", nullptr, false},
    {L"file update", nullptr, true},
};

// When an install failure stops the remaining-time timer.
enum class TimerStop { kNone, kBeforeEvent, kAfterEvent };
struct InstallFailure {
    const wchar_t* word;
    TimerStop timer;
};
const InstallFailure kInstallFailures[] = {
    {L"down Verion", TimerStop::kNone},        {L"read Verion", TimerStop::kNone},
    {L"Create Dir", TimerStop::kAfterEvent},   {L"down ini", TimerStop::kAfterEvent},
    {L"get filesize", TimerStop::kAfterEvent}, {L"anayl info", TimerStop::kBeforeEvent},
    {L"unzip page", TimerStop::kNone},
};

// Step of msg in the block of failure notifications that begins at first and has one
// step per entry of steps; -1 outside it.
template <std::size_t N, typename T>
int StepIn(UINT msg, UINT first, const T (&)[N]) {
    return msg >= first && msg - first < N ? static_cast<int>(msg - first) : -1;
}

// A narrow text payload, copied while the notification is handled.
std::string NarrowPayload(std::uintptr_t address) {
    const char* text = reinterpret_cast<const char*>(address);
    return text ? std::string(text) : std::string();
}

// The first 32-bit count behind an address (the patch engine's count block).
int CountPayload(LPARAM address) {
    const std::int32_t* counts = reinterpret_cast<const std::int32_t*>(address);
    return counts ? *counts : 0;
}

// The number text behind an address.
double NumberPayload(LPARAM address) {
    return ParseNumberText(NarrowPayload(static_cast<std::uintptr_t>(address)));
}

} // namespace

LRESULT LauncherFlow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= NM_PATCH_BEGIN && msg <= NM_INSTALL_DONE) {
        OnPatchEngine(msg, wParam, lParam);
    } else if (msg == NM_DOWNLOAD_SPEED || msg == NM_DOWNLOAD_PROGRESS) {
        OnDownload(msg, wParam, lParam);
    } else if (msg >= NM_VERSION_NEW && msg <= NM_INSTALL_TIMER) {
        OnProcedure(msg, wParam, lParam);
    } else if (msg == NM_UPDATE_UNTRUSTED) {
        // The failure that follows is told as this one.
        m_bUntrusted = true;
        m_bUntrustedClock = wParam != 0;
    } else if (msg == NM_UPDATE_SERIALS_LOST) {
        Event(L"LE_UpdateSerialsLost", L"");
    } else if (msg == NM_GAME_START_RESULT) {
        OnGameStartResult(wParam, lParam);
    }
    return 0;
}

void LauncherFlow::OnPatchEngine(UINT msg, WPARAM, LPARAM lParam) {
    switch (msg) {
    case NM_PATCH_BEGIN:
        Label(IDC_STATUS, L"開始更新檔案");
        Label(IDC_SPEED_CAPTION, L"");
        Label(IDC_SPEED, L"");
        Label(IDC_COUNT_CAPTION, L"");
        Label(IDC_COUNT, L"");
        Label(IDC_PROGRESS_PERCENT, L"0%");
        ResetCounts();
        m_nUpdateFileCount = 0;
        m_nUpdateFileIndex = 0;
        break;
    case NM_PATCH_FILE_COUNT:
        m_nUpdateFileCount = CountPayload(lParam);
        // The percentage of this message is always 0, whatever the count.
        Show(0, Fixed2(0) + L"%");
        Label(IDC_COUNT_CAPTION, L"檔案個數:");
        Label(IDC_COUNT, Fraction(1, m_nUpdateFileCount));
        break;
    case NM_PATCH_UNZIP: Label(IDC_STATUS, L"更新檔案-解压"); break;
    case NM_PATCH_FILE_INDEX: {
        m_nUpdateFileIndex = static_cast<int>(lParam);
        double p = Percent(m_nUpdateFileIndex, m_nUpdateFileCount);
        Show(p, Fixed2(p) + L"%");
        Label(IDC_COUNT, Fraction(m_nUpdateFileIndex, m_nUpdateFileCount));
        break;
    }
    case NM_PATCH_ANALYSE: Label(IDC_STATUS, L"解析更新檔案中......"); break;
    case NM_PATCH_OVERWRITE: Label(IDC_STATUS, L"覆蓋更新檔案,請勿關閉!!!"); break;
    case NM_PATCH_CLEANUP: Label(IDC_STATUS, L"刪除臨時資源中......"); break;
    case NM_UNZIP_BEGIN:
        m_view.StopTimer(kProgressTimerId);
        Label(IDC_STATUS, L"正在解壓縮遊戲包體中.......");
        break;
    case NM_UNZIP_FILE_COUNT:
        m_nUnzipCount = CountPayload(lParam);
        Label(IDC_COUNT_CAPTION, L"解壓縮文件:");
        Label(IDC_COUNT, Fraction(1, m_nUnzipCount));
        break;
    case NM_UNZIP_PAGE: Label(IDC_STATUS, L"正在解壓縮遊戲包體中......."); break;
    case NM_UNZIP_FILE_INDEX:
        Label(IDC_COUNT_CAPTION, L"解壓縮文件:");
        Label(IDC_COUNT, Fraction(static_cast<int>(lParam), m_nUnzipCount));
        break;
    case NM_UNZIP_FILE_MISSING: Event(L"LE_InstallByCPFail", L"file notexist"); break;
    case NM_UNZIP_FAIL:
        Event(L"LE_InstallByCPFail", L"unzip pageinner");
        OfferRepair(L"遊戲安裝失敗了！！！", L"遊戲安裝失敗了，是否要進行遊戲備用下載模式？", PROC_INSTALL_BY_REPAIR);
        break;
    case NM_INSTALL_DONE:
        Event(L"LE_InstallSuccess");
        StartGamePatch();
        break;
    default:
        // NM_PATCH_FAIL, NM_PATCH_FILE_NAME, NM_PATCH_DONE, NM_UNZIP_FILE_NAME: nothing shown.
        break;
    }
}

void LauncherFlow::OnDownload(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == NM_DOWNLOAD_SPEED) {
        m_nSpeed = static_cast<int>(static_cast<std::int32_t>(wParam));
        Label(IDC_SPEED_CAPTION, L"下載速度:");
        Label(IDC_SPEED, Utf8ToWide(NarrowPayload(static_cast<std::uintptr_t>(lParam))) + L"B/s");
        // The labels are transparent: erase before the shorter text is drawn.
        m_view.InvalidateLabel(IDC_SPEED);
        m_view.InvalidateLabel(IDC_SPEED_CAPTION);
    } else {
        // The command window sends the low 32 bits of each count (done, total); the
        // total is not shown.
        std::uint32_t done = static_cast<std::uint32_t>(wParam);
        m_dInstallDone = static_cast<double>(done) + m_dInstallDoneBefore;
    }
}

void LauncherFlow::InstallProgressStep(double doneBytes) {
    m_dInstallDoneBefore = doneBytes;
    double p = Percent(doneBytes, m_dInstallTotal);
    InstallBar(p);
    Label(IDC_PROGRESS_CAPTION, kProgressCaption);
    Label(IDC_PROGRESS_PERCENT, Fixed2(p) + L"%(" + Bytes(doneBytes) + L"B/" + Bytes(m_dInstallTotal) + L"B)");
    // The full install's entry is checked whatever procedure the window follows.
    ReportProgress(kReportInstall, L"LE_CPDownPage", p);
    Label(IDC_COUNT_CAPTION, L"預計時間");
    double left = m_dInstallTotal - doneBytes;
    if (m_nSpeed > 0 && left > 0) {
        m_dRemainSeconds = left / m_nSpeed;
    } else {
        Label(IDC_COUNT, L"");
    }
}

// The procedures' block, one handler per procedure; their numbers follow each other
// (procedure/Notifications.h).
void LauncherFlow::OnProcedure(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == NM_SELF_PATCH_START || msg == NM_GAME_PATCH_START || msg == NM_REPAIR_START || msg == NM_INSTALL_START)
        m_bUntrusted = false;
    if (msg == NM_VERSION_NEW || msg == NM_VERSION_LOCAL) {
        OnVersion(msg, wParam);
    } else if (msg >= NM_SELF_PATCH_START && msg < NM_GAME_PATCH_START) {
        OnSelfPatch(msg);
    } else if (msg >= NM_GAME_PATCH_START && msg < NM_REPAIR_START) {
        OnGamePatch(msg, lParam);
    } else if (msg >= NM_INSTALL_START) {
        OnInstall(msg, lParam);
    } else {
        // The repair's file progress (NM_REPAIR_FILE_*) and its own block.
        OnRepair(msg, wParam, lParam);
    }
}

void LauncherFlow::OnVersion(UINT msg, WPARAM wParam) {
    std::wstring version = Utf8ToWide(NarrowPayload(wParam));
    if (msg == NM_VERSION_NEW) {
        Label(IDC_NEW_VERSION_CAPTION, L"更新版本:");
        m_strNewVersion = version;
        Label(IDC_NEW_VERSION, version);
        if (const wchar_t* event = ReportOf(m_nCurProcedure).version) Event(event, version);
    } else {
        if (version.empty()) version = L"未知";
        Label(IDC_CUR_VERSION_CAPTION, L"當前版本:");
        m_strCurVersion = version;
        Label(IDC_CUR_VERSION, version);
    }
}

void LauncherFlow::OnSelfPatch(UINT msg) {
    if (int step = StepIn(msg, NM_SELF_PATCH_FAILED, kSelfPatchWords); step >= 0) {
        Event(L"LE_UpdateSelfFail", kSelfPatchWords[step]);
        if (UntrustedFailure()) return;
        FailAndEnd(kCheckUpdateFailed, L"檢查版本更新失敗！！！請稍後重試");
        return;
    }
    switch (msg) {
    case NM_SELF_PATCH_START:
        Event(L"LE_UpdateSelfStart");
        ResetDisplay();
        Label(IDC_STATUS, kCheckingUpdate);
        break;
    case NM_SELF_PATCH_NONEED:
        Event(L"LE_UpdateSelfNoNeed");
        NextAfterSelfPatch();
        break;
    case NM_LAUNCHER_SELF_PATCH_DONE:
        WriteLog("%s", "NM_LAUNCHER_SELF_PATCH_DONE");
        Event(L"LE_UpdateSelfSuccess");
        Bar(100);
        m_view.RestartInstalledLauncher(m_bRepaire != 0);
        m_view.EndDialog();
        break;
    default: break;
    }
}

void LauncherFlow::OnGamePatch(UINT msg, LPARAM lParam) {
    if (int step = StepIn(msg, NM_GAME_PATCH_FAILED, kGamePatchFailures); step >= 0) {
        const GamePatchFailure& failure = kGamePatchFailures[step];
        // The missing game's status text is replaced at once by the prompt's; the
        // window has always shown it that briefly.
        if (failure.status) Label(IDC_STATUS, failure.status);
        Event(L"LE_GamePatchFail", failure.word);
        if (UntrustedFailure()) return;
        if (failure.offersRepair) {
            OfferRepair(kCheckUpdateFailed, L"遊戲更新失敗了，是否要進行遊戲修復", PROC_REPAIR);
        }
        return;
    }
    switch (msg) {
    case NM_GAME_PATCH_START:
        Event(L"LE_GameCheckUpdate");
        Label(IDC_STATUS, L"開始檢測遊戲更新......");
        break;
    case NM_GAME_PATCH_RUNNING: Label(IDC_STATUS, L"正在進行遊戲更新......"); break;
    case NM_GAME_PATCH_STEP:
        // Every step of the patch chain starts its progress events afresh.
        SetCurProcedure(PROC_GAME_PATCH);
        Event(L"LE_StartGamePatch");
        Label(IDC_STATUS, L"正在下載遊戲更新檔案...");
        break;
    case NM_GAME_PATCH_TOTAL:
        m_dPatchTotal = NumberPayload(lParam);
        Show(0, Fixed2(0) + L"%");
        break;
    case NM_GAME_PATCH_DONE_BYTES: {
        m_dPatchDone = NumberPayload(lParam);
        double p = Percent(m_dPatchDone, m_dPatchTotal);
        Show(p, Fixed2(p) + L"%");
        if (m_nCurProcedure == PROC_GAME_PATCH) ProgressEvent(p);
        break;
    }
    case NM_GAME_PATCH_FILE_COUNT:
        m_nPatchFileCount = static_cast<int>(lParam);
        Label(IDC_COUNT_CAPTION, L"下載檔案:");
        Label(IDC_COUNT, Fraction(1, m_nPatchFileCount));
        break;
    case NM_GAME_PATCH_FILE_INDEX:
        m_nPatchFileIndex = static_cast<int>(lParam);
        Label(IDC_COUNT_CAPTION, L"下載檔案:");
        Label(IDC_COUNT, Fraction(m_nPatchFileIndex, m_nPatchFileCount));
        break;
    case NM_GAME_PATCH_NONEED:
    case NM_GAME_PATCH_DONE:
        // Both outcomes carry the same event name, as the analytics service knows it.
        Event(L"LE_GamePatchNoNeed");
        GameReady(true);
        break;
    default: break;
    }
}

void LauncherFlow::OnRepair(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (int step = StepIn(msg, NM_REPAIR_FAILED, kSelfPatchWords); step >= 0) {
        RepairEvent(L"LE_RPInstallFail", L"LE_GameRepaireFail", kSelfPatchWords[step]);
        if (UntrustedFailure()) return;
        FailAndEnd(L"遊戲修復失敗！！！", L"遊戲修復失敗！！！請稍後重試");
        return;
    }
    switch (msg) {
    case NM_REPAIR_FILE_COUNT: m_nRepairFileCount = static_cast<int>(wParam); break;
    case NM_REPAIR_FILE_STEP: {
        long long phase = static_cast<long long>(wParam);
        long long index = static_cast<long long>(lParam);
        double p = Percent(static_cast<double>((index - 1) * kRepairPhasesPerFile + phase),
                           static_cast<double>(kRepairPhasesPerFile) * m_nRepairFileCount);
        Show(p, Fixed2(p) + L"%");
        Label(IDC_COUNT_CAPTION, L"檔   案:");
        Label(IDC_COUNT, Fraction(index, m_nRepairFileCount));
        ProgressEvent(p);
        break;
    }
    case NM_REPAIR_FILE_NAME: {
        std::string path = NarrowPayload(wParam);
        std::size_t slash = path.rfind('\\');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        Label(IDC_STATUS, std::wstring(L"修復檔案:") + L"  " + Utf8ToWide(name));
        m_view.InvalidateLabel(IDC_STATUS);
        break;
    }
    case NM_REPAIR_START:
        ResetDisplay();
        if (m_nCurProcedure == PROC_INSTALL_BY_REPAIR) {
            Event(L"LE_StartRPInstall");
            Label(IDC_STATUS, L"下載器啟動中.......");
        } else if (m_nCurProcedure == PROC_REPAIR) {
            m_view.EnableStartButton(false);
            Event(L"LE_StartRepire");
            Label(IDC_STATUS, L"正在修復遊戲版本.......");
        }
        break;
    case NM_REPAIR_NONEED:
        RepairEvent(L"LE_RPInstallNoneed", L"LE_GameRepaireNoneed");
        GameReady(false);
        break;
    case NM_REPAIR_DONE:
        // The log line names the self-update's notification, not this one: the
        // repair's line has always read so.
        WriteLog("%s", "NM_LAUNCHER_SELF_PATCH_DONE");
        RepairEvent(L"LE_RPInstallSuccess", L"LE_GameRepaireSuccess");
        StartGamePatch();
        break;
    default: break;
    }
}

void LauncherFlow::OnInstall(UINT msg, LPARAM lParam) {
    if (int step = StepIn(msg, NM_INSTALL_FAILED, kInstallFailures); step >= 0) {
        const InstallFailure& failure = kInstallFailures[step];
        if (failure.timer == TimerStop::kBeforeEvent) m_view.StopTimer(kProgressTimerId);
        Event(L"LE_InstallByCPFail", failure.word);
        if (failure.timer == TimerStop::kAfterEvent) m_view.StopTimer(kProgressTimerId);
        UntrustedFailure();
        return;
    }
    switch (msg) {
    case NM_INSTALL_START:
        Event(L"LE_StartCPInstall");
        Label(IDC_STATUS, L"下載器啟動中.......");
        break;
    case NM_INSTALL_TOTAL:
        Label(IDC_STATUS, L"正在下載遊戲包體中.......");
        m_dInstallTotal = NumberPayload(lParam);
        InstallBar(0);
        Label(IDC_PROGRESS_CAPTION, kProgressCaption);
        Label(IDC_PROGRESS_PERCENT, Fixed2(0) + L"%(0B/" + Bytes(m_dInstallTotal) + L"B)");
        break;
    case NM_INSTALL_PAGE_COUNT:
        Label(IDC_COUNT_CAPTION, L"下載檔案:");
        Label(IDC_COUNT, Fraction(1, static_cast<int>(lParam)));
        break;
    case NM_INSTALL_DONE_BYTES: InstallProgressStep(NumberPayload(lParam)); break;
    case NM_INSTALL_PAGE_INDEX: break; // the page's index is shown nowhere
    case NM_INSTALL_FAILED_DOWN_PAGE:
        m_view.StopTimer(kProgressTimerId);
        Event(L"LE_InstallByCPFail", L"down page");
        break;
    case NM_INSTALL_CANCELLED: Event(L"LE_InstallByCPFail", L"user cancel"); break;
    case NM_INSTALL_TIMER:
        if (!m_bTimerStarted) {
            m_view.StartTimer(kProgressTimerId, kProgressTimerPeriodMs);
            m_bTimerStarted = true;
        }
        break;
    default:
        // NM_INSTALL_SUCCEEDED: the patch engine's NM_INSTALL_DONE reports the install.
        break;
    }
}

bool LauncherFlow::OnTimer(unsigned id) {
    if (id != kProgressTimerId) return true;
    if (m_nSpeed <= 0) return false;
    m_dRemainSeconds = (m_dInstallTotal - m_dInstallDone) / m_nSpeed;
    if (!(m_dRemainSeconds > 0)) return false;
    Label(IDC_COUNT_CAPTION, L"預計時間");
    Label(IDC_COUNT, TimeSpan(TruncInt64(m_dRemainSeconds)));
    double p = Percent(m_dInstallDone, m_dInstallTotal);
    // The bar follows the text: between two finished packages only the tick moves
    // either of them.
    InstallBar(p);
    Label(IDC_PROGRESS_PERCENT, Fixed2(p) + L"%(" + Bytes(m_dInstallDone) + L"B/" + Bytes(m_dInstallTotal) + L"B)");
    return true;
}
