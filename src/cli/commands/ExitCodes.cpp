#include "cli/commands/ExitCodes.h"

#include <algorithm>
#include <vector>

namespace kendral::cli {

namespace {

// `text` wrapped at `width` columns, its lines after the first indented by `indent`
// spaces; `used` columns are taken on the first line already.
std::string Wrap(std::string_view text, std::size_t used, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = used;
    bool first = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (!first) {
            if (column + 1 + word.size() > width) {
                out += "\n" + std::string(indent, ' ');
                column = indent;
            } else {
                out += ' ';
                ++column;
            }
        }
        first = false;
        out += word;
        column += word.size();
    }
    return out;
}

std::string CommandName(const ExitCodeRow& r) {
    return r.command.empty() ? "every command" : std::string(r.command);
}

std::string Padded(std::string text, std::size_t width) {
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

} // namespace

std::string ExitCodesHelp(std::string_view command, std::size_t width) {
    // "  130 download       meaning": the code right-aligned, one space, the command; the
    // meaning after a gap of two spaces or more, in a column of its own.
    std::string out = "Exit codes:";
    const bool all = command.empty();
    for (const ExitCodeRow& r : kExitCodes) {
        if (!all && !r.command.empty() && r.command != command) {
            continue;
        }
        std::string code = std::to_string(r.code);
        std::string line = std::string(5 - std::min<std::size_t>(code.size(), 3), ' ') + code;
        line += all ? " " + Padded(CommandName(r), 13) + "  " : std::string("  ");
        const std::size_t indent = line.size();
        out += "\n" + line + Wrap(r.meaning, indent, indent, width);
    }
    return out;
}

std::string ExitCodesManSection() {
    std::vector<int> codes;
    for (const ExitCodeRow& r : kExitCodes) {
        if (std::find(codes.begin(), codes.end(), r.code) == codes.end()) {
            codes.push_back(r.code);
        }
    }
    std::sort(codes.begin(), codes.end());
    std::string out = "[EXIT STATUS]\n";
    for (const int code : codes) {
        out += ".TP\n.B " + std::to_string(code) + "\n";
        const char* sep = "";
        for (const ExitCodeRow& r : kExitCodes) {
            if (r.code != code) {
                continue;
            }
            std::string meaning(r.meaning);
            std::string roff;
            for (const char c : meaning) {
                roff += c == '-'    ? std::string("\\-")
                        : c == '\\' ? std::string("\\e")
                                    : std::string(1, c);
            }
            out += sep +
                   std::string(r.command.empty() ? "Every command"
                                                 : "\\fB" + std::string(r.command) + "\\fR") +
                   ": " + roff + ".\n";
            sep = ".br\n";
        }
    }
    return out;
}

std::string ExitCodesMarkdown() {
    std::string out = "| code | command | meaning |\n|---|---|---|\n";
    for (const ExitCodeRow& r : kExitCodes) {
        out += "| " + std::to_string(r.code) + " | " +
               (r.command.empty() ? std::string("every command")
                                  : "`" + std::string(r.command) + "`") +
               " | " + std::string(r.meaning) + " |\n";
    }
    return out;
}

} // namespace kendral::cli
