// The table of kendral-cli's commands: one line per command.
#include "cli/CommandHelp.h"
#include "cli/Commands.h"

#include <array>

namespace cli {

namespace {

const std::array kCommands{
    Command{"versions", "read the device's model and versions (the \"Read Version\" button)",
            help::kVersions, &RunVersions},
    Command{"ports", "list the serial ports that are searched for the device", help::kPorts,
            &RunPorts},
    Command{"inspect", "inspect a package file as \"Open\" does", kInspectHelp, &RunInspect},
    Command{"download", "write a package file into the device (the \"Start Download\" button)",
            help::kDownload, &RunDownload},
    Command{"watch", "auto connect: follow the device as it comes and goes", help::kWatch,
            &RunWatch},
};

} // namespace

// The span points into the static table, so nothing is copied and it stays valid while the program
// runs.
std::span<const Command> AllCommands() {
    return kCommands;
}

// Names are compared exactly, upper and lower case included. The pointer returned refers to the
// table's own entry and must not be freed; an unknown name gives nullptr, so check it before use.
const Command* FindCommand(std::string_view name) {
    for (const Command& c : kCommands) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace cli
