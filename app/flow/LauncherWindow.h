#pragma once
// What both systems' main windows share with the procedure flow: their control and
// command numbers, the hooks through which the flow is plugged into a window, and the
// flow's own reactions made into those hooks.
#include <functional>

#include "platform/Types.h"

class LauncherFlow;

// Control and command numbers of the window besides its labels (LauncherLabel).
enum : int {
    IDC_PROGRESS = 1002,
    IDC_BTN_CLOSE = 1007,
    IDC_BTN_START = 1024,
    IDC_BTN_MINIMIZE = 400000,
    IDC_BTN_COMMUNITY = 500001,
    IDC_BTN_FORUM = 500003,
    IDC_BTN_REPAIR = 500004,
    IDC_BTN_VIDEO = 500006,
    // Commands carry the low 16 bits of a control number.
    ID_CMD_CLOSE = 1007,
    ID_CMD_START = 1024,
    ID_CMD_MINIMIZE = 6784,
    ID_CMD_COMMUNITY = 41249,
    ID_CMD_FORUM = 41251,
    ID_CMD_REPAIR = 41252,
    ID_CMD_VIDEO = 41254,
    ID_CMD_TRAY_QUIT = 32772,
};

// What the procedure flow plugs into the window. Every member may stay empty.
struct LauncherDlgHooks {
    // The last step of initialisation, before the window is first shown: the window's
    // first display.
    std::function<void()> onInitDialog;
    // Every message sent to the window's handle (procedure notifications); the result
    // goes back to the sender. Without it the window answers 0.
    std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)> onMessage;
    // The commands the window leaves to the flow: start (1024), repair (41252).
    std::function<void(int command)> onCommand;
    // Once the window has been asked onto the screen: begin the procedure flow. Its
    // threads load the network library and its dependencies, which would otherwise
    // hold up the loading the window's showing still needs.
    std::function<void()> onShown;
};

// The flow's reactions as a window's hooks. repaire tells, at initialisation, whether
// the command line asked for a repair; afterEach runs after every hook (the window
// copies what it reads of the flow, such as the procedure it follows).
LauncherDlgHooks MakeFlowHooks(LauncherFlow& flow, std::function<bool()> repaire, std::function<void()> afterEach);
