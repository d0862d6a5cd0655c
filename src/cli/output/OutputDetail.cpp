/*
 * Adds the quiet and verbose flags, refuses them together and works out how standard error can be
 * drawn on. Check belongs between the parse and the use of Level, which would let quiet win if
 * both were set.
 */
#include "cli/output/OutputDetail.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
constexpr int kStandardError = 2;
#else
#include <unistd.h>
constexpr int kStandardError = STDERR_FILENO;
#endif

namespace kendral::cli {

void OutputDetail::AddTo(CLI::App& command, const std::string& quiet, const std::string& verbose) {
    command.add_flag("-q,--quiet", m_quiet, quiet);
    command.add_flag("-v,--verbose", m_verbose, verbose);
}

bool OutputDetail::Check(std::string& error) const {
    if (m_quiet && m_verbose) {
        error = "--quiet and --verbose do not go together";
        return false;
    }
    return true;
}

ProgressStyle StandardErrorStyle(Detail detail) {
    ProgressStyle style;
    style.detail = detail;
    // A terminal that cannot move the cursor (TERM=dumb: an editor's shell buffer, a
    // plain serial console) gets the plain lines, as a file does.
    const char* term = std::getenv("TERM");
    // An unset TERM does not rule out redrawing; only "dumb" does.
    style.interactive =
        ::isatty(kStandardError) == 1 && (term == nullptr || std::string_view(term) != "dumb");
    if (style.interactive) {
        struct Shared {
            std::mutex lock;
            TerminalWidth width{kStandardError};
        };
        // Copies of the style share this one width reader and its lock, so callers on several
        // threads take turns at it.
        auto shared = std::make_shared<Shared>();
        style.columns = [shared] {
            std::lock_guard lock(shared->lock);
            return shared->width.Columns();
        };
    }
    return style;
}

} // namespace kendral::cli
