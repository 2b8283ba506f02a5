#pragma once
// Which procedure class serves which registry key.
#include <memory>

class ProcedureBase;

// A new procedure for a registry key (1 self-update, 2 repair, 3 game patch,
// 4 repair of flagged entries, 5 install), or null when that class is not part of
// this build.
std::unique_ptr<ProcedureBase> CreateRegisteredProcedure(int key);
