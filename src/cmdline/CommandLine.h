#pragma once
// The command-line conventions of the console programs, on CLI11:
//  - -h/--help prints the help on standard output, exit code 0;
//  - -V/--version prints "PROGRAM VERSION" (the project's one version), exit code 0;
//  - "--opt value" and "--opt=value" alike (CLI11's own rule), short options where given;
//  - an option given twice takes its last value (as the hand-written parsers did);
//  - anything the parser refuses: one line "PROGRAM: what is wrong (try --help)" on
//    standard error, exit code 2, an unknown option named ("unknown option '--frob'");
//  - the help's option column shows each option and its value, without the parser's
//    notes on which options exclude or need others (the descriptions say so);
//  - the help is wrapped at 80 columns, or at the terminal's width when narrower.
#include "KendralVersion.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kendral::cmdline {

inline constexpr int kExitUsage = 2;

// The help's text wrapped at `width` columns where a line is longer:
//  - a paragraph of lines at the margin is filled again as a whole;
//  - an entry "  NAME   description" (an option, a command, a row of a table) with the
//    lines that continue its description below it: the description filled again in
//    its column;
//  - any other indented line wrapped at its indentation.
// Text that fits is left as it was written.
inline std::string Reflow(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const auto indentOf = [](const std::string& l) {
        const std::size_t i = l.find_first_not_of(' ');
        return i == std::string::npos ? l.size() : i;
    };
    // The column of the description after a gap of two spaces or more; npos without one.
    const auto columnOf = [&](const std::string& l) {
        const std::size_t gap = l.find("  ", indentOf(l));
        return gap == std::string::npos ? gap : l.find_first_not_of(' ', gap);
    };
    // `words` filled after `head` (whose width is the column), within width.
    const auto fill = [&](const std::string& head, const std::string& words, std::size_t column,
                          std::vector<std::string>& out) {
        std::string line = head;
        bool first = true;
        for (std::size_t at = 0; at < words.size();) {
            const std::size_t end = std::min(words.find(' ', at), words.size());
            const std::string word = words.substr(at, end - at);
            at = end + 1;
            if (word.empty()) {
                continue;
            }
            if (!first && line.size() + 1 + word.size() > width) {
                out.push_back(line);
                line = std::string(column, ' ') + word;
            } else {
                line += (first ? "" : " ") + word;
            }
            first = false;
        }
        out.push_back(line);
    };
    const auto tooLong = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            if (lines[k].size() > width) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size();) {
        const std::string& l = lines[i];
        std::size_t j = i + 1;
        if (l.empty()) {
            out.push_back(l);
        } else if (indentOf(l) == 0) {
            std::string words = l;
            while (j < lines.size() && !lines[j].empty() && lines[j][0] != ' ') {
                words += " " + lines[j++];
            }
            if (tooLong(i, j)) {
                fill("", words, 0, out);
            } else {
                out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(i),
                           lines.begin() + static_cast<std::ptrdiff_t>(j));
            }
        } else if (const std::size_t column = columnOf(l);
                   column != std::string::npos && column + 20 < width) {
            std::string words = l.substr(column);
            while (j < lines.size() && !lines[j].empty() && indentOf(lines[j]) == column) {
                words += " " + lines[j++].substr(column);
            }
            if (tooLong(i, j)) {
                fill(l.substr(0, column), words, column, out);
            } else {
                out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(i),
                           lines.begin() + static_cast<std::ptrdiff_t>(j));
            }
        } else if (l.size() > width) {
            fill(l.substr(0, indentOf(l)), l.substr(indentOf(l)), indentOf(l), out);
        } else {
            out.push_back(l);
        }
        i = j;
    }
    std::string joined;
    for (std::size_t k = 0; k < out.size(); ++k) {
        joined += (k == 0 ? "" : "\n") + out[k];
    }
    return joined;
}

// The width the help is wrapped at: 80 columns, or the terminal's when it is narrower.
inline std::size_t HelpWidth() {
    std::size_t width = 80;
#ifndef _WIN32
    winsize ws{};
    if (::isatty(STDOUT_FILENO) != 0 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 &&
        ws.ws_col >= 40 && ws.ws_col < width) {
        width = ws.ws_col;
    }
#endif
    return width;
}

// The help's formatter: the option column without "Needs:" and "Excludes:", and the
// whole help wrapped at HelpWidth().
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return Reflow(CLI::Formatter::make_help(app, std::move(name), mode), HelpWidth());
    }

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
