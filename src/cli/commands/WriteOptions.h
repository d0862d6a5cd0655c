#pragma once
// What the commands that write devices (download, station) share on their command
// lines: the package, the ports, -r/--recovery, -n/--dry-run and --log; and the checks
// made before any port is touched.
#include "station/DeviceDownload.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kendral::cli {

using kendral::station::DeviceDownload;
using kendral::station::RunChoices;

class PortOptions;

// Adds FILE, the ports' options, -r/--recovery, -n/--dry-run and --log to `command`.
// `dryRunHelp` says what a dry run prints there; `logScope` whose GPS database the
// transfer log is written for ("this run", "each run").
// With `files`, FILE... takes one or more files into it instead of one into `run`.
void AddWriteOptions(CLI::App& command, RunChoices& run, PortOptions& ports, const char* dryRunHelp,
                     const char* logScope, std::vector<std::string>* files = nullptr);

// The sentence of a package that cannot be opened ("cannot open the package PATH:
// WHY; no device was touched") or that holds no package ("PATH is not a package: the
// file is empty; no device was touched"), or none when it is one.
std::optional<std::string> PackageRefusal(const std::string& file);

// --log: one warning on standard error when the transfer log cannot be written; the
// writes go on without it, as the window's do.
void WarnIfNoLog(const RunChoices& run);

// The exit code of a run on one device (docs/console.md): the run did not complete,
// its check after writing failed, or all is well.
int ExitCodeOf(const DeviceDownload& d, bool dryRun);

} // namespace kendral::cli
