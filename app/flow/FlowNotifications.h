#pragma once
// Numbers of the notifications the main window follows: the patch engine's block
// 17671-17688 and the procedures' block 18692-18786.
#include "patch/VqPatchUser.h"
#include "procedure/Notifications.h"
