/*
 * Builds a new procedure object for a registry key and hands its ownership to the caller; a key
 * without a case gives null, so the result must be tested before use.
 */
#include "procedure/ProcedureRegistry.h"

#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureGamePatch.h"
#include "procedure/ProcedureGameRepair.h"
#include "procedure/ProcedureInstall.h"
#include "procedure/ProcedureSelfPatch.h"

std::unique_ptr<ProcedureBase> CreateRegisteredProcedure(int key) {
    switch (key) {
    // Each procedure class adds its key here as it joins the build.
    case PROCEDURE_KEY_SELF_PATCH: return std::make_unique<ProcedureSelfPatch>();
    case PROCEDURE_KEY_GAME_REPAIR: return std::make_unique<ProcedureGameRepair>(false);
    case PROCEDURE_KEY_GAME_PATCH: return std::make_unique<ProcedureGamePatch>();
    // Same class as key 2; only the constructor argument differs, true here for the run limited to
    // flagged entries.
    case PROCEDURE_KEY_GAME_REPAIR_FLAGGED: return std::make_unique<ProcedureGameRepair>(true);
    case PROCEDURE_KEY_GAME_INSTALL: return std::make_unique<ProcedureGameInstall>();
    default: return nullptr;
    }
}
