#pragma once
// -q/--quiet and -v/--verbose: how much a command shows on standard error while it
// talks to the device.
#include "cli/output/ProgressLine.h"

#include <string>

namespace CLI {
class App;
}

namespace kendral::cli {

class OutputDetail {
  public:
    // Adds -q/--quiet and -v/--verbose with these descriptions.
    void AddTo(CLI::App& command, const std::string& quiet, const std::string& verbose);
    // After parsing: false, with the reason in error, when both were given.
    bool Check(std::string& error) const;

    Detail Level() const {
        return m_quiet ? Detail::kQuiet : m_verbose ? Detail::kVerbose : Detail::kNormal;
    }
    bool Quiet() const { return m_quiet; }
    bool Verbose() const { return m_verbose; }

  private:
    bool m_quiet = false;
    bool m_verbose = false;
};

// The style of standard error for this detail: a terminal's lines redrawn within its
// width, read at the start and again when the terminal changes size.
ProgressStyle StandardErrorStyle(Detail detail);

} // namespace kendral::cli
