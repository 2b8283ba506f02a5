#pragma once
// Numbers of the notifications the main window follows, in one place: the patch
// engine's block 17671-17688 and the procedures' block 18692-18786.
#include "platform/Types.h"

// Patch engine.
constexpr UINT NM_PATCH_BEGIN = 17671;
constexpr UINT NM_PATCH_FAIL = 17672;
constexpr UINT NM_PATCH_FILE_COUNT = 17673;
constexpr UINT NM_PATCH_UNZIP = 17674;
constexpr UINT NM_PATCH_FILE_INDEX = 17675;
constexpr UINT NM_PATCH_FILE_NAME = 17676;
constexpr UINT NM_PATCH_ANALYSE = 17677;
constexpr UINT NM_PATCH_OVERWRITE = 17678;
constexpr UINT NM_PATCH_CLEANUP = 17679;
constexpr UINT NM_PATCH_DONE = 17680;
constexpr UINT NM_UNZIP_BEGIN = 17681;
constexpr UINT NM_UNZIP_FILE_COUNT = 17682;
constexpr UINT NM_UNZIP_PAGE = 17683;
constexpr UINT NM_UNZIP_FILE_NAME = 17684;
constexpr UINT NM_UNZIP_FILE_INDEX = 17685;
constexpr UINT NM_UNZIP_FILE_MISSING = 17686;
constexpr UINT NM_UNZIP_FAIL = 17687;
constexpr UINT NM_INSTALL_DONE = 17688;

// Procedure manager, procedures and the download-notification window.
#include "procedure/Notifications.h"
