#pragma once
// Label ids of the main window: the dialog creates its labels with them and the
// procedure flow writes its texts through them.
enum LauncherLabel : int {
    IDC_CUR_VERSION_CAPTION = 1011,
    IDC_CUR_VERSION = 1012,
    IDC_NEW_VERSION_CAPTION = 1013,
    IDC_NEW_VERSION = 1014,
    IDC_COUNT_CAPTION = 1015,
    IDC_COUNT = 1016,
    IDC_SPEED_CAPTION = 1017,
    IDC_SPEED = 1018,
    IDC_PROGRESS_CAPTION = 1019,
    IDC_PROGRESS_PERCENT = 1020,
    IDC_STATUS = 1021,
};
