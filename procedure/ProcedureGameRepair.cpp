#include "procedure/ProcedureGameRepair.h"

#include "platform/FileSystem.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ServerConfig.h"

ProcedureGameRepair::ProcedureGameRepair(bool flaggedOnly)
    : ProcedureRepair(GAME_REPAIR_VERSION_SUFFIX, GAME_REPAIR_FOLDER_SUFFIX) {
    SetCheckFlaggedOnly(flaggedOnly);
}

ProcedureGameRepair::~ProcedureGameRepair() = default;

int ProcedureGameRepair::GetType() {
    return PROCEDURE_TYPE_GAME_REPAIR;
}

void ProcedureGameRepair::Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) {
    InitCommon(window, cancelEvent, ReadGameBaseUrl(configPath));
    m_strVersionLocal = "temp_game\\version";
    m_strUpdateVerLocal = "temp_game\\GameInfo.ini";
    m_strDownloadFolder = "temp_game\\game";
    m_strTargetFolder = "..\\";
}
