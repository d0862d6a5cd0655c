#pragma once
// The commands of kendral-cli. Each command lives in a file of its own with one set-up
// function declared here, and has one line in the table of CommandTable.cpp. To add a
// command: declare its set-up function below, write the file, and add its line to the
// table.
#include <functional>
#include <span>
#include <string_view>

namespace CLI {
class App;
}

namespace kendral::cli {

// Exit codes of every command.
inline constexpr int kExitConnected = 0; // success: the device answered
inline constexpr int kExitNotConnected = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSeveralDevices = 3; // download: a device on more than one port
inline constexpr int kExitNotVerified = 4;    // download: the versions read back differ
// inspect, download: the package named cannot be opened (kendral-pkg inspect says so too)
inline constexpr int kExitPackageUnreadable = kExitUsage;
inline constexpr int kExitInterrupted = 130; // stopped (download, versions, watch, station)

// Runs the command once the command line has been parsed; returns the exit code.
using Runner = std::function<int()>;
// Adds the command's options and arguments to its subcommand and returns its runner,
// which reads the values the parser stored.
using SetUpFunction = Runner (*)(CLI::App& command);

struct Command {
    std::string_view name;
    std::string_view summary; // one line for the overview
    SetUpFunction setUp;
};

std::span<const Command> AllCommands();

// ---- set-up functions, one per command file ----
Runner SetUpVersions(CLI::App& command); // CommandVersions.cpp
Runner SetUpPorts(CLI::App& command);    // CommandPorts.cpp
Runner SetUpInspect(CLI::App& command);  // CommandPackageCheck.cpp
Runner SetUpDownload(CLI::App& command); // CommandDownload.cpp
Runner SetUpWatch(CLI::App& command);    // CommandWatch.cpp
Runner SetUpStation(CLI::App& command);  // CommandStation.cpp

} // namespace kendral::cli
