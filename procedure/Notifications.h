#pragma once
// Notifications that the procedure manager, the procedures and the command window
// send (synchronously) to the main window. Text payloads are narrow strings valid
// only while the notification is handled.
#include "platform/Types.h"

// wParam: percent (int) of the deletion of files that left the manifest.
constexpr UINT NM_REPAIR_PURGE_PROGRESS = 18692;
constexpr UINT NM_REPAIR_LAUNCHED = 18716;
// wParam 1.
constexpr UINT NM_REPAIR_CANCELLED = 18722;
// wParam: bytes per second; lParam: the speed text (FormatByteSize).
constexpr UINT NM_DOWNLOAD_SPEED = 18725;
// wParam: bytes of the current file received, lParam: its total (low 32 bits each).
constexpr UINT NM_DOWNLOAD_PROGRESS = 18726;
// wParam: text of the version being installed / on disk.
constexpr UINT NM_VERSION_NEW = 18727;
constexpr UINT NM_VERSION_LOCAL = 18728;
// wParam: number of manifest entries.
constexpr UINT NM_REPAIR_FILE_COUNT = 18729;
// wParam: phase (1 checking, 2 downloading, 3 replacing, 4 done); lParam: 1-based index.
constexpr UINT NM_REPAIR_FILE_STEP = 18730;
// wParam: text, the entry's relative path.
constexpr UINT NM_REPAIR_FILE_NAME = 18731;

constexpr UINT NM_SELF_PATCH_START = 18732;
// + step 0..7 for the self-update codes 6..13.
constexpr UINT NM_SELF_PATCH_FAILED = 18733;
constexpr UINT NM_SELF_PATCH_NONEED = 18741;
constexpr UINT NM_LAUNCHER_SELF_PATCH_DONE = 18742;

constexpr UINT NM_GAME_PATCH_START = 18743;
constexpr UINT NM_GAME_PATCH_RUNNING = 18744;
constexpr UINT NM_GAME_PATCH_STEP = 18745;
// lParam: text "%lf", total bytes of the step's packages.
constexpr UINT NM_GAME_PATCH_TOTAL = 18746;
// lParam: text "%lf", bytes of the step's verified packages.
constexpr UINT NM_GAME_PATCH_DONE_BYTES = 18747;
// lParam: number of packages of the step / 1-based package index.
constexpr UINT NM_GAME_PATCH_FILE_COUNT = 18748;
constexpr UINT NM_GAME_PATCH_FILE_INDEX = 18749;
// + step 0..7 for the game patch codes 8..15.
constexpr UINT NM_GAME_PATCH_FAILED = 18750;
constexpr UINT NM_GAME_PATCH_NONEED = 18758;
constexpr UINT NM_GAME_PATCH_DONE = 18759;

constexpr UINT NM_REPAIR_START = 18760;
// + step 0..7 for the repair codes 6..13.
constexpr UINT NM_REPAIR_FAILED = 18761;
constexpr UINT NM_REPAIR_NONEED = 18769;
constexpr UINT NM_REPAIR_DONE = 18770;

constexpr UINT NM_INSTALL_START = 18771;
// lParam: text "%lf", total bytes of all packages.
constexpr UINT NM_INSTALL_TOTAL = 18772;
// lParam: number of packages.
constexpr UINT NM_INSTALL_PAGE_COUNT = 18773;
// lParam: text "%lf", bytes of the verified packages.
constexpr UINT NM_INSTALL_DONE_BYTES = 18774;
// lParam: 1-based package index.
constexpr UINT NM_INSTALL_PAGE_INDEX = 18775;
// The install's "down page" failure (code 8).
constexpr UINT NM_INSTALL_FAILED_DOWN_PAGE = 18776;
constexpr UINT NM_INSTALL_CANCELLED = 18777;
constexpr UINT NM_INSTALL_SUCCEEDED = 18778;
// + step 0..5 for the install codes 2..7.
constexpr UINT NM_INSTALL_FAILED = 18779;
// The install's unzip failure (code 9), the step after them.
constexpr UINT NM_INSTALL_FAILED_UNZIP = NM_INSTALL_FAILED + 6;
constexpr UINT NM_INSTALL_TIMER = 18786;
// Sent before a procedure's failure when a file it needed came from no mirror in a
// form that the update key and its freshness statement vouch for (a replayed,
// frozen or forged update); no payload.
// wParam: 1 when a statement refused had expired by more than a day on the player's
// clock (the computer's date may be wrong), else 0.
constexpr UINT NM_UPDATE_UNTRUSTED = 18787;
// The releases taken of the update files were found lost (the settings store and the
// serial file both damaged or empty); no payload. Sent once a run at most.
constexpr UINT NM_UPDATE_SERIALS_LOST = 18788;
