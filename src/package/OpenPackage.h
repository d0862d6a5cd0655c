#pragma once
#include <functional>
#include <string>

class CFWUpdateManagerDlg;

// The package inspection on the dialog: it fills the package values, shows the
// package's model and versions in the "Download File" group and shows "It is not
// correct file." where the rules say so. OnBnClickedOpen and ReparsePackage run it;
// the console front end runs it on a file of its own choosing.

enum class InspectionRules {
    Open,    // GPS size from bytes 8-10; an unnamed model code becomes 0; a GPS tag other
             // than "SUB" is told at once; "Start Download" is not enabled by the UI image
    Reparse, // GPS size from the whole field; the model code is kept; a GPS tag other than
             // "SUB" rejects the file
};

enum class InspectionOutcome {
    NotOpened, // the file could not be opened (nothing shown)
    FileError, // a seek before the start of the file: reported, reading stopped
    Accepted,
    Rejected,
};

// Inspects the file at path with the dialog's file object m_file (Open rules) or a
// file object of its own (re-parse rules). Shows no file dialog and writes no settings.
// afterHeader runs once the header has been read (the Open inspection puts the file
// name into the edit there).
InspectionOutcome InspectPackage(CFWUpdateManagerDlg& dlg, const std::string& path,
                                 InspectionRules rules,
                                 const std::function<void()>& afterHeader = {});
