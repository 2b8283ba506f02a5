#pragma once
// What the procedure flow's source files share: the texts both the window's
// operations and the notification handlers show, and which report slot and events
// each procedure's progress and new version use.
#include "app/flow/LauncherFlow.h"

inline constexpr const wchar_t* kPromptTitle = L"提示";
inline constexpr const wchar_t* kProgressCaption = L"當前進度:";
inline constexpr const wchar_t* kCheckingUpdate = L"正在檢查版本更新.......";
inline constexpr const wchar_t* kCheckUpdateFailed = L"檢查版本更新失敗！！！";
// The update information could not be trusted...
inline constexpr const wchar_t* kUntrustedUpdateText = L"無法確認更新資訊是否可信，請稍後再試。";
// ... because it expired long before the date this computer shows.
inline constexpr const wchar_t* kClockSuspectText =
    L"您電腦的日期可能不正確，無法確認更新資訊是否可信。\r\n請校正電腦的日期與時間後再試。";

struct ProcedureReport {
    LauncherFlow::ReportSlot slot;
    const wchar_t* progress; // null: no events
    const wchar_t* version;
};

// The full install has neither here: its progress goes through InstallProgressStep.
ProcedureReport ReportOf(int procedure);
