#include "procedure/ProcedureRegistry.h"

#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureCodes.h"

std::unique_ptr<ProcedureBase> CreateRegisteredProcedure(int key)
{
    switch (key) {
    // Each procedure class adds its key here as it joins the build.
    default:
        return nullptr;
    }
}
