// The table of kendral-cli's commands: one line per command.
#include "cli/commands/Commands.h"

#include <array>

namespace kendral::cli {

namespace {

const std::array kCommands{
    Command{"versions", "read the device's model and versions (the \"Read Version\" button)",
            &SetUpVersions},
    Command{"ports", "list the serial ports that are searched for the device", &SetUpPorts},
    Command{"inspect", "inspect a package file as \"Open\" does", &SetUpInspect},
    Command{"download", "write a package file into the device (the \"Start Download\" button)",
            &SetUpDownload},
    Command{"watch", "auto connect: follow the device as it comes and goes", &SetUpWatch},
    Command{"station", "a service bench: update every device as it is plugged in", &SetUpStation},
};

} // namespace

std::span<const Command> AllCommands() {
    return kCommands;
}

} // namespace kendral::cli
