#pragma once
// Procedure type numbers, registry keys and the outcome codes that Execute returns
// (one family per procedure).

// Type numbers (GetType); they also travel as the download job id.
constexpr int PROCEDURE_TYPE_SELF_PATCH = 1;
constexpr int PROCEDURE_TYPE_GAME_REPAIR = 2;
constexpr int PROCEDURE_TYPE_GAME_PATCH = 3;
constexpr int PROCEDURE_TYPE_GAME_INSTALL = 5;

// Registry keys of the procedure manager.
constexpr int PROCEDURE_KEY_SELF_PATCH = 1;
constexpr int PROCEDURE_KEY_GAME_REPAIR = 2; // every entry checked
constexpr int PROCEDURE_KEY_GAME_PATCH = 3;
constexpr int PROCEDURE_KEY_GAME_REPAIR_FLAGGED = 4; // flagged entries only; never launched
constexpr int PROCEDURE_KEY_GAME_INSTALL = 5;

// Game patch.
constexpr int PRO_GAME_PATCH_CANCEL = 2;
constexpr int PRO_GAME_PATCH_GAMEINFO_ERROR = 8;
constexpr int PRO_GAME_PATCH_CREATE_DIR_ERROR = 9;
constexpr int PRO_GAME_PATCH_DOWNLOAD_ERROR = 10;
constexpr int PRO_GAME_PATCH_ANALYSIS_ERROR = 11;
constexpr int PRO_GAME_PATCH_VERSION_ERROR = 12;
constexpr int PRO_GAME_PATCH_GAME_RUNNING = 13;
constexpr int PRO_GAME_PATCH_PATCHINFO_ERROR = 14;
constexpr int PRO_GAME_PATCH_UPDATE_ERROR = 15;
constexpr int PRO_GAME_PATCH_NO_NEED = 16;
constexpr int PRO_GAME_PATCH_SUCCESS = 17;

// Repair and self-update.
constexpr int PRO_REPAIR_CANCEL = 2;
constexpr int PRO_REPAIR_DOWN_VERSION_ERROR = 6;
constexpr int PRO_REPAIR_READ_VERSION_ERROR = 7;
constexpr int PRO_REPAIR_DOWN_GAMEINFO_ERROR = 8;
constexpr int PRO_REPAIR_CMP_GAMEINFO_ERROR = 9;
constexpr int PRO_REPAIR_CREATE_DIR_ERROR = 10;
constexpr int PRO_REPAIR_DOWN_FILE_ERROR = 11;
constexpr int PRO_REPAIR_REPLACE_FILE_ERROR = 12;
constexpr int PRO_REPAIR_REPLACE_GAMEINFO_ERROR = 13;
constexpr int PRO_REPAIR_NO_NEED = 14;
constexpr int PRO_REPAIR_SUCCESS = 15;

// Game install.
constexpr int PRO_INSTALL_CANCEL = 0;
constexpr int PRO_INSTALL_SUCCESS = 1;
constexpr int PRO_INSTALL_DOWN_VERSION_ERROR = 2;
constexpr int PRO_INSTALL_READ_VERSION_ERROR = 3;
constexpr int PRO_INSTALL_CREATE_DIR_ERROR = 4;
constexpr int PRO_INSTALL_DOWN_INFO_ERROR = 5;
constexpr int PRO_INSTALL_SIZE_ERROR = 6;
constexpr int PRO_INSTALL_INFO_ERROR = 7;
constexpr int PRO_INSTALL_DOWNLOAD_ERROR = 8;
constexpr int PRO_INSTALL_UNZIP_ERROR = 9;
