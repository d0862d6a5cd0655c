// kendral-cli: the console front end of the tool.
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cmdline/CommandLine.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    CLI::App app(cli::help::kOverview, "kendral-cli");
    cmdline::Configure(app);
    app.footer(cli::help::kOverviewEnd);
    app.require_subcommand(1);

    std::vector<std::pair<CLI::App*, cli::Runner>> commands;
    for (const cli::Command& c : cli::AllCommands()) {
        CLI::App* sub = app.add_subcommand(std::string(c.name), std::string(c.summary));
        sub->group("Commands");
        cmdline::ConfigureCommand(app, *sub);
        commands.emplace_back(sub, c.setUp(*sub));
    }
    const auto find = [&](const std::string& name) -> CLI::App* {
        for (const auto& [sub, run] : commands) {
            if (sub->get_name() == name) {
                return sub;
            }
        }
        return nullptr;
    };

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
        if (argc > 3) {
            std::cerr << "kendral-cli: unexpected argument '" << argv[3] << "' (try --help)\n";
            return cli::kExitUsage;
        }
        const CLI::App* sub = argc > 2 ? find(argv[2]) : nullptr;
        if (argc > 2 && sub == nullptr) {
            return unknownCommand(argv[2]);
        }
        std::cout << (sub != nullptr ? sub->help(app.get_name()) : app.help());
        return cli::kExitConnected;
    }
    if (!first.empty() && first.front() != '-' && find(first) == nullptr) {
        return unknownCommand(first);
    }
    // An option before the command that is not one of the program's own.
    if (!first.empty() && first.front() == '-' && first != "-h" && first != "--help" &&
        first != "-V" && first != "--version") {
        std::cerr << "kendral-cli: unknown option '" << first.substr(0, first.find('='))
                  << "' (try --help)\n";
        return cli::kExitUsage;
    }
    if (const int code = cmdline::Parse(app, argc, argv); code >= 0) {
        return code;
    }
    for (const auto& [sub, run] : commands) {
        if (sub->parsed()) {
            return run();
        }
    }
    return cli::kExitUsage;
}
