/*
 * Binds the two flags to members that CLI11 fills during parsing, so Check, which alone rejects
 * the pair, has to run after it, and turns a detail level into the style for standard error.
 */
#include "cli/OutputDetail.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <mutex>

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
    style.interactive = ::isatty(kStandardError) == 1;
    if (style.interactive) {
        struct Shared {
            std::mutex lock;
            TerminalWidth width{kStandardError};
        };
        // The lambda outlives this call and may be copied, so the width and its lock live on the
        // heap, shared by the copies. The lock is needed because Columns updates its cached width.
        auto shared = std::make_shared<Shared>();
        style.columns = [shared] {
            std::lock_guard lock(shared->lock);
            return shared->width.Columns();
        };
    }
    return style;
}

} // namespace kendral::cli
