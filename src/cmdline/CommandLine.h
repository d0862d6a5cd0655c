#pragma once
// The command-line conventions of the console programs, on CLI11:
//  - -h/--help prints the help on standard output, exit code 0;
//  - -V/--version prints "PROGRAM VERSION" (the project's one version), exit code 0;
//  - "--opt value" and "--opt=value" alike (CLI11's own rule), short options where given;
//  - an option given twice takes its last value (as the hand-written parsers did);
//  - anything the parser refuses: one line "PROGRAM: what is wrong (try --help)" on
//    standard error, exit code 2.
#include "KendralVersion.h"

#include <CLI/CLI.hpp>
#include <string>

namespace cmdline {

inline constexpr int kExitUsage = 2;

// Sets app up for the conventions above. Call before adding options.
inline void Configure(CLI::App& app) {
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("-V,--version", app.get_name() + " " + kendral::kVersion,
                         "print the version and exit");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.failure_message([](const CLI::App* a, const CLI::Error& e) {
        const CLI::App* top = a;
        while (top->get_parent() != nullptr) {
            top = top->get_parent();
        }
        return top->get_name() + ": " + e.what() + " (try --help)\n";
    });
    auto fmt = app.get_formatter();
    fmt->label("SUBCOMMAND", "COMMAND");
    fmt->column_width(30);
}

// Parses the command line. Returns -1 when the program is to go on; otherwise the exit
// code, after printing what was asked for (help, version) or what is wrong.
inline int Parse(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
}

} // namespace cmdline
