#pragma once
#include "package/PackageCheck.h"

#include <functional>
#include <string>

namespace kendral::app {
class CFWUpdateManagerDlg;
}

// The package inspection on the dialog: it fills the dialog's package values from
// what the inspection took and shows, in the "Download File" group and the message
// boxes, what it showed. OnBnClickedOpen and ReparsePackage run it; the console front
// end runs it on a file of its own choosing.

// Inspects the file at path with the dialog's file object m_file (Open rules) or a
// file object of its own (re-parse rules). Shows no file dialog and writes no settings.
// afterHeader runs once the header has been read and its values are the dialog's (the
// Open inspection puts the file name into the edit there).
InspectionOutcome InspectPackage(kendral::app::CFWUpdateManagerDlg& dlg, const std::string& path,
                                 InspectionRules rules,
                                 const std::function<void()>& afterHeader = {});
