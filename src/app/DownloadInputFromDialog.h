#pragma once
#include "download/Download.h"

class CFWUpdateManagerDlg;

// The download's input as the dialog's state gives it: the package values of the last
// inspection, the device values of the last version read, "Recovery Mode" and the
// logging setting.
kendral::download::DownloadInput DownloadInputFrom(CFWUpdateManagerDlg& dlg);
