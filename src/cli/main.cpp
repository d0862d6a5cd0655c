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
    if (first == "help") {
        const CLI::App* sub = argc > 2 ? find(argv[2]) : nullptr;
        std::cout << (sub != nullptr ? sub->help(app.get_name()) : app.help());
        return cli::kExitConnected;
    }
    if (!first.empty() && first.front() != '-' && find(first) == nullptr) {
        std::cerr << "kendral-cli: unknown command '" << first << "' (try --help)\n";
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
