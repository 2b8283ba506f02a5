// Runs one procedure of the launcher in the current folder (the launcher's) and exits
// with its outcome code. With a kill point N it ends itself at once (killed, as the
// system kills a program) just before the Nth file is put in place, as a power cut or
// a killed launcher would; with 0 it writes the number of files it put in place to
// COUNT_FILE.
// Usage: vq_procedure_child patch|repair|selfpatch BASE_URL KILL_AT [COUNT_FILE]
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/Process.h"
#include "procedure/ProcedureBase.h"
#include "procedure/ProcedureCodes.h"
#include "procedure/ProcedureManager.h"
#include "support/TestDownloads.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s patch|repair|selfpatch BASE_URL KILL_AT [COUNT_FILE]\n", argv[0]);
        return 100;
    }
    const std::string what = argv[1];
    const std::string base = argv[2];
    const int killAt = std::atoi(argv[3]);
    const int key = what == "patch"    ? PROCEDURE_KEY_GAME_PATCH
                    : what == "repair" ? PROCEDURE_KEY_GAME_REPAIR
                                       : PROCEDURE_KEY_SELF_PATCH;
    static std::atomic<int> replacements{0};
    SetReplacementHook([killAt](const std::string&) {
        if (++replacements == killAt) ProcessHandle(static_cast<int>(::getpid())).Terminate();
    });
    int code = -1;
    {
        ProcedureManager manager(LargeVolumeDownloads());
        manager.Init(nullptr);
        ProcedureBase* procedure = manager.GetProcedure(key);
        if (!procedure) return 101;
        procedure->SetUrl(base);
        procedure->SetBackupUrl1(base + "/nowhere1");
        procedure->SetBackupUrl2(base + "/nowhere2");
        code = procedure->Execute();
    }
    if (argc > 4) {
        if (std::FILE* f = std::fopen(argv[4], "w")) {
            std::fprintf(f, "%d\n", replacements.load());
            std::fclose(f);
        }
    }
    return code;
}
