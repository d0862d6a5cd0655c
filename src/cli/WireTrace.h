#pragma once
#include "serial/TracingLink.h"

#include <fstream>
#include <memory>
#include <string>

class CFWUpdateManagerDlg;

namespace CLI {
class App;
}

namespace cli {

// --trace FILE: every byte on the dialog's line, both ways, with the time (a
// TracingLink in the place of the dialog's port). Declare it before the dialog, so
// that it outlives the dialog's threads.
class WireTrace {
  public:
    // Adds -t/--trace FILE to the command.
    void AddTo(CLI::App& command);

    bool Given() const { return !m_path.empty(); }

    // When --trace was given: opens FILE (emptied) and puts the tracing link in the
    // dialog's place. False, with the reason in error, when FILE cannot be written.
    bool Install(CFWUpdateManagerDlg& dlg, const std::string& command, std::string& error);

  private:
    std::string m_path;
    std::ofstream m_file;
    std::unique_ptr<kendral::TracingLink> m_link;
};

} // namespace cli
