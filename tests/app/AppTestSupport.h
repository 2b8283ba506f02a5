#pragma once
// Helpers of the GUI tests: the skin pictures read straight from the source tree, and
// bounded waits on the GUI thread.
#include <QApplication>
#include <QImage>
#include <QRegion>
#include <QTest>

#include <functional>
#include <string>

// The picture as committed in res/, read without the launcher's resource loader.
QImage SourceBitmap(int id);

// The number of pixels where "in the region" and "not pure white in the picture"
// disagree (plus one when the region reaches outside the picture): 0 when the region
// is exactly the picture's non-white pixels.
int RegionMismatches(const QRegion& region, const QImage& image);

// Runs events until pred() holds or timeoutMs passed; the final value of pred().
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);

// The folder every test runs in (a fresh temporary folder; the launcher's relative
// files, its log among them, land there).
std::string TestFolder();

class KTMsgBox;
// Once a skinned box is the active modal window, runs action(box) from inside its
// modal loop (where the test's own code is blocked). A box still open after
// timeoutMs is ended with -1, so that a failing test cannot hang.
void WhenBoxAppears(const std::function<void(KTMsgBox*)>& action, int timeoutMs = 10000);

class CxSkinButton;
// A point of the button that its mask keeps.
QPoint InsideButton(CxSkinButton* button);
// Clicks the button of the box.
void ClickBoxButton(KTMsgBox* box, int controlId);

#include "app/CKTLauncherDlg.h"

// Window hooks with one member set.
inline LauncherDlgHooks InitHooks(std::function<void()> onInitDialog) {
    LauncherDlgHooks hooks;
    hooks.onInitDialog = std::move(onInitDialog);
    return hooks;
}
inline LauncherDlgHooks MessageHooks(std::function<LRESULT(UINT, WPARAM, LPARAM)> onMessage) {
    LauncherDlgHooks hooks;
    hooks.onMessage = std::move(onMessage);
    return hooks;
}
inline LauncherDlgHooks CommandHooks(std::function<void(int)> onCommand) {
    LauncherDlgHooks hooks;
    hooks.onCommand = std::move(onCommand);
    return hooks;
}
