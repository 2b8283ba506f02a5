#pragma once
// Starting the game once it is current, and the runtime it needs.
#include <string>

#include "app/flow/FlowServices.h"
#include "platform/Types.h"

// Private message from the launch thread to the main window: wParam 1 when the
// game process was started, 0 when not; lParam the system error number then.
constexpr UINT NM_GAME_START_RESULT = 18944;

// Section and key of the runtime-prompt memory.
inline constexpr const char* kVcCacheSection = "Launcher_morvtw_Loacl";
inline constexpr const char* kVcCacheKey = "KT_VC_Install_type";

// True when an uninstall entry (a subkey beginning with "{") of the local machine
// names the runtime in its "DisplayName". Looked up where the game's keys are (the
// wine prefix for a game started through wine).
bool IsVcRuntimeInstalled();

// The runtime-prompt memory: "ktTempCacheFile" in the player's cache folder. Reading
// gives 0 when the file, section or key is missing; writing creates them.
int ReadCacheInt(const char* section, const char* key);
bool WriteCacheInt(const char* section, const char* key, int value);

// Reads a value of a key of the current user, where the game's keys are. Returns its type (1 text, 3 raw
// bytes, 4 32-bit number) or -1 when the key or value cannot be read (then text is
// left empty). Numbers come back as "%d" text, raw bytes as a zero-terminated
// narrow string, texts as they are. Values larger than 256 bytes cannot be read.
int ReadRegistryText(const std::string& valueName, const std::string& keyPath, std::wstring& text);

// True when the saved DLSS or ray-tracing option reads exactly "19".
bool NeedsD3D12();

// Runs "vcredist.exe" from the current folder and waits for it at most waitMs.
// A missing or failing installer is silent.
void RunVcRuntimeInstaller(int waitMs);

// Whether the start asks for the runtime at all: it is a Windows one, so always on
// Windows, and on Linux only for a game started through wine.
bool GameNeedsVcRuntime();

// Starts the game with its command line, as the system reads one, in workingDir
// (both relative to the current folder). True when the process exists; false with
// *error the system's error code (2 for a missing executable) otherwise.
bool StartGameProcess(const std::wstring& commandLine, const std::wstring& workingDir, int* error);

// The game's command line ("..\client\QUORVENTIDE.exe" + " " + argument) and
// working folder ("..\client").
std::wstring GameCommandLine(bool d3d12);
std::wstring GameWorkingDir(const std::wstring& commandLine);

// Launch thread body: starts the game, reports "LE_GameStartSuccess" or
// "LE_GameStartError" (the error code of StartGameProcess) and sends NM_GAME_START_RESULT
// to mainWindow.
void LaunchGame(WindowHandle mainWindow, const AnalyticsSink& analytics);
