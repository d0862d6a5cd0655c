#pragma once
#include "win/Win32.h"

// The application: runs the main dialog modally and ends when it ends.
class CFWUpdateManagerApp {
  public:
    explicit CFWUpdateManagerApp(HINSTANCE instance) : m_instance(instance) {}

    // Shows the dialog until it ends. Returns false, as there is no message loop of the
    // application's own to run after it; exitCode receives the result of a scripted run.
    bool InitInstance(int& exitCode);

  private:
    HINSTANCE m_instance;
};
