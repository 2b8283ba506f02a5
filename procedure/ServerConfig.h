#pragma once
// The launcher's configuration file and the update server's layout as the
// procedures see it.
#include <string>

// The configuration file, relative to the launcher's folder (the current folder).
constexpr const char* LAUNCHER_CONFIG_PATH = ".\\launcher.ini";

// Suffixes that each procedure appends to a base URL: its version file and the
// prefix of its version folders.
constexpr const char* SELF_PATCH_VERSION_SUFFIX = "\\LauncherVersion\\version";
constexpr const char* SELF_PATCH_FOLDER_SUFFIX = "\\LauncherVersion\\Launcher_";
constexpr const char* GAME_REPAIR_VERSION_SUFFIX = "\\GameVersion\\version";
constexpr const char* GAME_REPAIR_FOLDER_SUFFIX = "\\GameVersion\\Game_";
constexpr const char* GAME_INSTALL_VERSION_SUFFIX = "\\InstallVersion\\version";
constexpr const char* GAME_INSTALL_FOLDER_SUFFIX = "\\InstallVersion\\InstallPage_";
constexpr const char* GAME_PATCH_VERSION_SUFFIX = "\\AutoPatch\\AutoPatch.ini";
constexpr const char* GAME_PATCH_FOLDER_SUFFIX = "\\AutoPatch\\AutoPatch_";

// The folder where the download engine keeps partial files.
constexpr const char* DOWNLOAD_TEMP_FOLDER = "temp_d";

// The built-in main base URL: the main update server's root and "/REZUZI".
std::string DefaultUpdateBaseUrl();
// The built-in backup base URL: "%s/%s" of the backup server's root and "REZUZI".
std::string DefaultBackupBaseUrl();

// Reads a text value of the configuration file into a 260-byte buffer (at most 259
// bytes are kept). A missing or empty value gives defaultValue.
std::string ReadConfigString(const char* section, const char* key, const std::string& defaultValue,
                             const std::string& configPath = LAUNCHER_CONFIG_PATH);
// Reads an integer value; defaultValue when missing.
int ReadConfigInt(const char* section, const char* key, int defaultValue,
                  const std::string& configPath = LAUNCHER_CONFIG_PATH);

// The base URLs the window passes at each launch: "update"/"updateUrl",
// "repaire"/"repaireUrl", "install"/"installUrl"; the default update base URL when
// missing or empty.
std::string ReadUpdateBaseUrl(const std::string& configPath = LAUNCHER_CONFIG_PATH);
std::string ReadRepairBaseUrl(const std::string& configPath = LAUNCHER_CONFIG_PATH);
std::string ReadInstallBaseUrl(const std::string& configPath = LAUNCHER_CONFIG_PATH);
// The game's own server: "game"/"gameUrl", empty when missing.
std::string ReadGameBaseUrl(const std::string& configPath = LAUNCHER_CONFIG_PATH);

// Reads a downloaded version file: at most its first 64 bytes; a file of 64 bytes
// or more, or one that cannot be opened, is refused (false). On success version is
// what was read with every blank, tab, CR and LF removed (possibly empty).
bool ReadVersionFile(const std::string& path, std::string& version);
// The same on the bytes read from such a file.
bool ReadVersionText(const std::string& bytes, std::string& version);
