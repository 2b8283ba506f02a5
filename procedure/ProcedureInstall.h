#pragma once
// The full game install: fetch the install version text and its description, fetch
// and verify every package it lists (skipping those already present with the right
// MD5, so a stopped install resumes), and unpack them into the game folder.
#include <string>

#include "procedure/ProcedureBase.h"

class ProcedureInstall : public ProcedureBase {
public:
    ProcedureInstall(const char* versionSuffix, const char* folderSuffix);
    ~ProcedureInstall() override;

    // Returns PRO_INSTALL_CANCEL, PRO_INSTALL_SUCCESS or 2..9 for the failing step.
    int Execute() override;

    const std::string& GetWorkFolder() const { return m_strWorkFolder; }
    const std::string& GetVersion() const { return m_strVersion; }

protected:
    std::string m_strVersionLocal; // the version file's copy
    std::string m_strWorkFolder;
    std::string m_strVersion; // of the last run

private:
    // Empty when the description at path is the install description of version and
    // lists packages, else the reason it is refused.
    static std::string InstallDescriptionOf(const std::string& path, const std::string& version);
    // Reports the total size, then fetches each package the description lists into
    // page (those already there with the right MD5 are kept), reporting the bytes
    // done: PRO_INSTALL_SUCCESS when all are there, else the outcome.
    int FetchPackages(const std::string& page, const std::string& description);
    // Unpacks the fetched packages into the game folder and removes page.
    int UnpackPackages(const std::string& page, const std::string& description);
};

class ProcedureGameInstall : public ProcedureInstall {
public:
    ProcedureGameInstall();
    ~ProcedureGameInstall() override;

    int GetType() override;
    // Main mirror from "install"/"installUrl" (built-in default when missing), both
    // backups the built-in backup base URL; working files in "temp_game_install".
    void Init(WindowHandle window, const std::string& configPath, Event* cancelEvent) override;
};
