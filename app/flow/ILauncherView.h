#pragma once
// What the procedure flow needs from the main window. The dialog implements it;
// every call comes on the window's own thread.
#include <string>

#include "app/flow/LauncherLabels.h"
#include "platform/Types.h"

class ILauncherView {
public:
    virtual ~ILauncherView() = default;

    // Replaces the text of label id (one of LauncherLabel).
    virtual void SetLabelText(int id, const std::wstring& text) = 0;
    // Redraws the label's area with its background erased first (the labels are
    // transparent, so a shorter text would leave the old one visible).
    virtual void InvalidateLabel(int id) = 0;

    // The progress bar: set its position, and advance it by its one step.
    virtual void SetProgressPos(int position) = 0;
    virtual void StepProgress() = 0;
    // The bar painted at this percentage, whatever position its range needs for it.
    virtual void ShowProgressPercent(int percent) = 0;

    virtual void EnableStartButton(bool enable) = 0;

    // A repeating timer; each tick is handed to LauncherFlow::OnTimer(id).
    virtual void StartTimer(unsigned id, unsigned periodMs) = 0;
    virtual void StopTimer(unsigned id) = 0;

    // Ends the dialog with the cancel result, which ends the launcher.
    virtual void EndDialog() = 0;
    // Starts the installed launcher again after a successful self-update.
    virtual void RestartInstalledLauncher(bool repaire) = 0;

    // The window that receives the procedures' notifications (parent of boxes).
    virtual WindowHandle GetWindowHandle() const = 0;
};
