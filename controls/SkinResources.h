#pragma once
// Where the skin's pictures come from. They are read under ":/skin" (SkinBitmap.h);
// what puts them there is chosen when a program is linked:
// - the launcher's window module links vqskinsection, which maps them from a section
//   of the launcher's own executable, so that the module copied into memory at every
//   start carries no pictures and their pages come from the executable's file as they
//   are first drawn;
// - the tests and tools link vqskincompiled, which has them compiled in.
// The section of the launcher's executable that carries the skin, in the binary form
// of Qt's resource compiler, is kSkinSection (platform/LauncherImage.h).
#include "platform/LauncherImage.h"

// Makes the pictures readable under ":/skin"; false, with a log line, when they
// cannot be (the pictures are then missing, each with its own log line). Called once,
// before the first picture is read.
bool RegisterSkinResources();
