/*
 * Adds the trace option to a command and, once the command line is parsed, puts a tracing link
 * around the serial line; without the option Install succeeds and changes nothing.
 */
#include "cli/output/WireTrace.h"

#include "KendralVersion.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>

namespace kendral::cli {

void WireTrace::AddTo(CLI::App& command) {
    command
        .add_option("-t,--trace", m_path,
                    "write every byte on the line, both ways, with the\n"
                    "time, to FILE (for bug reports; in the form of the\n"
                    "log of kendral-devsim)")
        ->type_name("FILE");
}

bool WireTrace::Install(kendral::SerialLink& line, const std::string& command, std::string& error) {
    if (m_path.empty()) {
        return true;
    }
    m_file.open(m_path, std::ios::out | std::ios::trunc);
    if (!m_file) {
        error = "cannot write the trace " + m_path + ": " + std::strerror(errno);
        return false;
    }
    // m_link is declared after m_file and so destroyed first, while the stream it was given still
    // exists.
    m_link = std::make_unique<kendral::TracingLink>(line, m_file);
    m_link->Begin("kendral-cli " + std::string(kendral::kVersion) + " " + command);
    return true;
}

} // namespace kendral::cli
