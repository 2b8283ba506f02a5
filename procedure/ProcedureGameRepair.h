#pragma once
// The game repair: the repair procedure on the game folder ("..\") with the server
// tree under "\GameVersion\". Also installs a missing game file by file.
#include "procedure/ProcedureRepair.h"

class ProcedureGameRepair : public ProcedureRepair {
public:
    // flaggedOnly: check only the entries whose check flag is set.
    explicit ProcedureGameRepair(bool flaggedOnly = false);
    ~ProcedureGameRepair() override;

    int GetType() override;
    // Main mirror from "game"/"gameUrl" of configPath (empty when missing; every
    // launch replaces it), both backups the built-in backup base URL; working files
    // in "temp_game\".
    void Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) override;
};
