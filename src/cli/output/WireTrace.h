#pragma once
#include "serial/TracingLink.h"

#include <fstream>
#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace kendral::cli {

// --trace FILE: every byte on a line, both ways, with the time (a TracingLink around
// the line). Declare it before whatever uses the line (a dialog and its threads), so
// that it outlives them.
class WireTrace {
  public:
    // Adds -t/--trace FILE to the command.
    void AddTo(CLI::App& command);

    bool Given() const { return !m_path.empty(); }

    // When --trace was given: opens FILE (emptied) and wraps `line` in the tracing
    // link. False, with the reason in error, when FILE cannot be written.
    bool Install(kendral::SerialLink& line, const std::string& command, std::string& error);
    // The line to use: the tracing link once installed, else `line`.
    kendral::SerialLink& Line(kendral::SerialLink& line) {
        return m_link ? static_cast<kendral::SerialLink&>(*m_link) : line;
    }

  private:
    std::string m_path;
    std::ofstream m_file;
    std::unique_ptr<kendral::TracingLink> m_link;
};

} // namespace kendral::cli
