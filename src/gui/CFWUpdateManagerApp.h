#pragma once
#include <wx/app.h>

// The application: runs the main dialog modally and ends with it. It has no command
// line; its exit code is 0 when the dialog ends (the "Close" button ends the process
// itself, also with 0).
class CFWUpdateManagerApp : public wxApp {
  public:
    bool OnInit() override;
    int OnRun() override;
};
