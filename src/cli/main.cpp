// kendral-cli: the console front end of the tool.
#include "cli/CommandHelp.h"
#include "cli/Commands.h"

#include "KendralVersion.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

void PrintOverview(std::ostream& out) {
    out << cli::help::kOverview;
    for (const cli::Command& c : cli::AllCommands()) {
        out << "  " << c.name << std::string(c.name.size() < 10 ? 10 - c.name.size() : 1, ' ')
            << c.summary << "\n";
    }
    out << cli::help::kOverviewEnd;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        PrintOverview(std::cerr);
        return cli::kExitUsage;
    }
    const std::string& first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        if (args.size() > 1) {
            if (const cli::Command* c = cli::FindCommand(args[1])) {
                std::cout << c->help;
                return cli::kExitConnected;
            }
        }
        PrintOverview(std::cout);
        return cli::kExitConnected;
    }
    if (first == "--version" || first == "-V") {
        std::cout << "kendral-cli " << kendral::kVersion << "\n";
        return cli::kExitConnected;
    }
    const cli::Command* command = cli::FindCommand(first);
    if (command == nullptr) {
        std::cerr << "kendral-cli: unknown command '" << first << "'\n\n";
        PrintOverview(std::cerr);
        return cli::kExitUsage;
    }
    return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
}
