#pragma once
// The command line every bench shares: -h/--help prints what it measures, its options
// and its goals on standard output (exit code 0); anything it does not take is named on
// standard error with its usage (exit code 2).
#include <cstdio>
#include <optional>
#include <string_view>

namespace kendral::bench {

// The exit code when the bench is not to run: --help was asked (0), or an argument was
// given to a bench that takes none (2). `help` starts with "Usage: ".
inline std::optional<int> AnswerHelp(int argc, char** argv, const char* help, bool takesArguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(help, stdout);
            return 0;
        }
    }
    if (argc > 1 && !takesArguments) {
        std::fprintf(stderr, "%s: unexpected argument '%s' (try --help)\n", argv[0], argv[1]);
        return 2;
    }
    return std::nullopt;
}

} // namespace kendral::bench
