#pragma once
// The command-line conventions of the console programs, on CLI11:
//  - -h/--help prints the help on standard output, exit code 0;
//  - -V/--version prints "PROGRAM VERSION" (the project's one version), exit code 0;
//  - "--opt value" and "--opt=value" alike (CLI11's own rule), short options where given;
//  - an option given twice takes its last value (as the hand-written parsers did);
//  - anything the parser refuses: one line "PROGRAM: what is wrong (try --help)" on
//    standard error, exit code 2, an unknown option named ("unknown option '--frob'");
//  - the help's option column shows each option and its value, without the parser's
//    notes on which options exclude or need others (the descriptions say so).
#include "KendralVersion.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace kendral::cmdline {

inline constexpr int kExitUsage = 2;

// The help's formatter: the option column without "Needs:" and "Excludes:".
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* opt) const override {
        std::string text = CLI::Formatter::make_option_opts(opt);
        for (const char* note : {" Needs:", " Excludes:"}) {
            const std::size_t at = text.find(note);
            if (at != std::string::npos) {
                text.resize(at); // both come last, needs before excludes
            }
        }
        return text;
    }
};

// What the parser refused, in the programs' own words.
inline std::string Complaint(const CLI::Error& e) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // "The following argument(s) were not expected: C B A", the first given last.
        const std::size_t colon = what.find(": ");
        std::string items = colon == std::string::npos ? what : what.substr(colon + 2);
        const std::size_t space = items.rfind(' ');
        const std::string first = space == std::string::npos ? items : items.substr(space + 1);
        if (!first.empty() && first.front() == '-') {
            return "unknown option '" + first.substr(0, first.find('=')) + "'";
        }
        return "unexpected argument '" + first + "'";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr &&
        what.rfind("A subcommand", 0) == 0) {
        return "a command is required";
    }
    return what;
}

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
        return top->get_name() + ": " + Complaint(e) + " (try --help)\n";
    });
    app.formatter(std::make_shared<HelpFormatter>());
    auto fmt = app.get_formatter();
    fmt->label("SUBCOMMAND", "COMMAND");
    fmt->column_width(30);
}

// Sets up a subcommand of app as app is: -V/--version answers there too.
inline void ConfigureCommand(CLI::App& app, CLI::App& command) {
    command.set_version_flag("-V,--version", app.get_name() + " " + kendral::kVersion,
                             "print the version and exit");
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

} // namespace kendral::cmdline
