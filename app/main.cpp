#include "app/CKTLauncherApp.h"

int main(int argc, char** argv) {
    EnterLauncherFolder();
    CKTLauncherApp app(argc, argv);
    app.InitInstance();
    return 0;
}
