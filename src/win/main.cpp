// kendral.exe: the update tool's dialog on Windows.
#include "win/CFWUpdateManagerApp.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    CFWUpdateManagerApp app(instance);
    int exitCode = 0;
    app.InitInstance(exitCode);
    return exitCode;
}
