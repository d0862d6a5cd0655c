#pragma once
#include "download/Download.h"

namespace kendral::app {
class CFWUpdateManagerDlg;
}

// The download's input as the dialog's state gives it: the package values of the last
// inspection, the device values of the last version read, the logging setting, and
// "Recovery Mode" as a question to the window's check box (the input refers to `dlg`).
kendral::download::DownloadInput DownloadInputFrom(kendral::app::CFWUpdateManagerDlg& dlg);
