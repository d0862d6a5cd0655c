#pragma once
// The commands of kendral-cli. Each command lives in a file of its own
// (CommandNAME.cpp) with one entry function declared here, and has one line in the
// table of CommandTable.cpp. To add a command: declare its entry function below, write
// the file, and add its line to the table.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Exit codes of every command.
inline constexpr int kExitConnected = 0; // success: the device answered
inline constexpr int kExitNotConnected = 1;
inline constexpr int kExitUsage = 2;

// args: what follows the command's name on the command line.
using EntryFunction = int (*)(const std::vector<std::string>& args);

struct Command {
    std::string_view name;
    std::string_view summary; // one line for the overview
    std::string_view help;    // the command's own help (usage, options, exit codes)
    EntryFunction run;
};

std::span<const Command> AllCommands();
const Command* FindCommand(std::string_view name);

// ---- entry functions, one per command file ----
int RunVersions(const std::vector<std::string>& args); // CommandVersions.cpp
int RunPorts(const std::vector<std::string>& args);    // CommandPorts.cpp
int RunInspect(const std::vector<std::string>& args);  // CommandDownloadFile.cpp
extern const std::string_view kInspectHelp;            // CommandDownloadFile.cpp
int RunDownload(const std::vector<std::string>& args); // DownloadCommand.cpp
int RunWatch(const std::vector<std::string>& args);    // WatchCommand.cpp

} // namespace cli
