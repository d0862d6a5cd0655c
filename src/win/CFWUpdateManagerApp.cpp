/*
 * Registers the common control classes, then runs the main dialog to its end and hands its result
 * to exitCode.
 */
#include "win/CFWUpdateManagerApp.h"

#include "win/Win32MainDialog.h"

bool CFWUpdateManagerApp::InitInstance(int& exitCode) {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof(icc);
    icc.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    ::InitCommonControlsEx(&icc);

    Win32MainDialog dialog(m_instance);
    exitCode = dialog.DoModal();
    return false;
}
