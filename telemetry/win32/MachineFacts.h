#pragma once
// The Windows build's own reading of the machine facts (beside the portable ones in
// telemetry/DeviceIdentity.h).
#include <string>

// What the system folder's "ipconfig /all" wrote, standard output then standard
// error, within 500 ms of its start; at most 4096 bytes. Empty when it could not run.
std::string ReadIpconfigOutput();
