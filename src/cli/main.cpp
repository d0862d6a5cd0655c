// kendral-cli: the console front end of the tool.
#include "cli/commands/CommandHelp.h"
#include "cli/commands/Commands.h"
#include "cli/commands/ExitCodes.h"
#include "cli/output/JsonSchema.h"
#include "cmdline/CommandLine.h"

#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cli = kendral::cli;
namespace cmdline = kendral::cmdline;

// Help requests, unknown commands and unknown leading options are answered by hand before CLI11
// parses anything. Only a line that passes these tests is parsed, and then the chosen command's
// runner gives the exit code.
int main(int argc, char** argv) {
    CLI::App app(cli::help::kOverview, "kendral-cli");
    cmdline::Configure(app);
    app.footer(cli::help::OverviewEnd() + "\n\n" + cli::ExitCodesHelp(""));
    app.require_subcommand(1);

    // Each runner is kept beside its subcommand. The pointers stay valid because `app` owns the
    // subcommands and lives until main returns.
    std::vector<std::pair<CLI::App*, cli::Runner>> commands;
    for (const cli::Command& c : cli::AllCommands()) {
        CLI::App* sub = app.add_subcommand(std::string(c.name), std::string(c.summary));
        sub->group("Commands");
        cmdline::ConfigureCommand(app, *sub);
        commands.emplace_back(sub, c.setUp(*sub));
        // The footer is read back and extended, so text set during the set-up above stays in front
        // of the exit codes.
        sub->footer(sub->get_footer() + "\n\n" + cli::ExitCodesHelp(c.name));
    }
    const auto find = [&](const std::string& name) -> CLI::App* {
        for (const auto& [sub, run] : commands) {
            if (sub->get_name() == name) {
                return sub;
            }
        }
        return nullptr;
    };

    // Help that nobody asked for goes to standard error with the usage code; help that was asked
    // for goes to standard output. This test also guards the read of argv[1] below.
    if (argc < 2) {
        std::cerr << app.help();
        return cli::kExitUsage;
    }
    const std::string first = argv[1];
    // "kendral-cli help [COMMAND]" as "kendral-cli [COMMAND] --help".
    const auto unknownCommand = [](const std::string& name) {
        std::cerr << "kendral-cli: unknown command '" << name << "' (try --help)\n";
        return cli::kExitUsage;
    };
    if (first == "help") {
        const std::string second = argc > 2 ? argv[2] : "";
        // "help --help" shows the program's own help instead of looking for a command called
        // "--help".
        if (argc == 3 && (second == "-h" || second == "--help")) {
            std::cout << app.help();
            return cli::kExitConnected;
        }
        if (argc > 3) {
            std::cerr << "kendral-cli: unexpected argument '" << argv[3] << "' (try --help)\n";
            return cli::kExitUsage;
        }
        // Plain "help" leaves `sub` null without being a mistake, so the test below looks at argc
        // as well.
        const CLI::App* sub = argc > 2 ? find(argv[2]) : nullptr;
        if (argc > 2 && sub == nullptr) {
            return unknownCommand(argv[2]);
        }
        std::cout << (sub != nullptr ? sub->help(app.get_name()) : app.help());
        return cli::kExitConnected;
    }
    // Under --json a mistake on the command line is a JSON object on standard output
    // too, with the parser's own words.
    const bool json = cli::JsonAsked(argc, argv);
    // Left empty when the first word is no command; UsageJson turns that into null.
    const std::string command = find(first) != nullptr ? first : std::string();
    if (!first.empty() && first.front() != '-' && find(first) == nullptr) {
        const std::string message = "unknown command '" + first + "'";
        std::cerr << "kendral-cli: " << message << " (try --help)\n";
        if (json) {
            std::cout << cli::JsonText(cli::UsageJson(command, message)) << "\n";
        }
        return cli::kExitUsage;
    }
    // An option before the command that is not one of the program's own.
    if (!first.empty() && first.front() == '-' && first != "-h" && first != "--help" &&
        first != "-V" && first != "--version") {
        // Cuts the value off: "--foo=3" is reported as "--foo". Without "=", find gives npos and
        // the whole word is kept.
        const std::string message = "unknown option '" + first.substr(0, first.find('=')) + "'";
        std::cerr << "kendral-cli: " << message << " (try --help)\n";
        if (json) {
            std::cout << cli::JsonText(cli::UsageJson(command, message)) << "\n";
        }
        return cli::kExitUsage;
    }
    std::ostringstream said;
    // Under --json the parser's messages are collected in `said` so that they can be reused below.
    // The old buffer must be put back before `said` goes out of scope, or std::cerr would write to
    // a dead object.
    std::streambuf* const stderrBuffer = json ? std::cerr.rdbuf(said.rdbuf()) : nullptr;
    const int code = cmdline::Parse(app, argc, argv);
    if (json) {
        std::cerr.rdbuf(stderrBuffer);
        std::cerr << said.str();
        if (code == cli::kExitUsage) {
            // Reduces the parser's text to the bare message: "kendral-cli: bad value (try --help)"
            // with its newline becomes "bad value". The newlines have to go first, since the hint
            // is looked for at the very end.
            std::string message = said.str();
            const std::string prefix = app.get_name() + ": ";
            if (message.rfind(prefix, 0) == 0) {
                message.erase(0, prefix.size());
            }
            while (!message.empty() && message.back() == '\n') {
                message.pop_back();
            }
            const std::string hint = " (try --help)";
            if (message.size() > hint.size() &&
                message.compare(message.size() - hint.size(), hint.size(), hint) == 0) {
                message.erase(message.size() - hint.size());
            }
            std::cout << cli::JsonText(cli::UsageJson(command, message)) << "\n";
        }
    }
    // A negative code means that the parse went well and the command should run.
    if (code >= 0) {
        return code;
    }
    for (const auto& [sub, run] : commands) {
        if (sub->parsed()) {
            return run();
        }
    }
    return cli::kExitUsage;
}
