#include "gui/CFWUpdateManagerApp.h"

#include "app/CFWUpdateManagerDlg.h"
#include "gui/ScriptDriver.h"
#include "gui/WxDialogWindow.h"

#include <memory>

using kendral::app::CFWUpdateManagerDlg;

bool CFWUpdateManagerApp::OnInit() {
    // No command line: the base class's option parsing is left out on purpose.
    return true;
}

int CFWUpdateManagerApp::OnRun() {
    WxDialogWindow window;
    SetTopWindow(&window);
    int exitCode = 0;
    {
        CFWUpdateManagerDlg dlg(window);
        window.Attach(&dlg);
        // A scripted run for screenshots and demonstrations, only when asked for.
        std::unique_ptr<ScriptDriver> driver = ScriptDriver::FromEnvironment(window, dlg);
        dlg.OnInitDialog();
        window.ShowModal();
        // Release workers waiting on the window, then stop and join them.
        window.EndWindow();
        if (driver) {
            exitCode = driver->ExitCode();
        }
        window.Attach(nullptr);
    }
    SetTopWindow(nullptr);
    return exitCode;
}
