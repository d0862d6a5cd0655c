/*
 * Builds the command line shared by the commands that write devices, and turns file problems and
 * run results into messages and exit codes. CLI11 fills the caller's choices while parsing, so the
 * checks on the package and on the log mean something only after the parse. A package problem is
 * returned as text for the caller to act on, while a log problem is only printed.
 */
#include "cli/commands/WriteOptions.h"

#include "cli/commands/Commands.h"
#include "cli/commands/PortOptions.h"
#include "download/TransferLog.h"
#include "package/PackageCheck.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace kendral::cli {

// CLI11 keeps references to the fields bound here and writes them during the parse, so `run` and
// `*files` must outlive it.
void AddWriteOptions(CLI::App& command, RunChoices& run, PortOptions& ports, const char* dryRunHelp,
                     const char* logScope, std::vector<std::string>* files) {
    if (files != nullptr) {
        command.add_option("FILE", *files, "the files: image packages and GPS database files")
            ->type_name("")
            ->required();
    } else {
        command.add_option("FILE", run.file, "the package file")->type_name("")->required();
    }
    ports.AddTo(command);
    command.add_flag("-r,--recovery", run.recovery,
                     "check \"Recovery Mode\": write every part, also those\n"
                     "whose versions match the device's");
    command.add_flag("-n,--dry-run", run.dryRun, dryRunHelp);
    command.add_flag("--log", run.log,
                     std::string("write the transfer log test_log.txt (current directory)\n"
                                 "for the GPS database of ") +
                         logScope);
}

std::optional<std::string> PackageRefusal(const std::string& file) {
    // A file that cannot be opened returns here, so what it holds is judged only after this test
    // has passed.
    if (const std::optional<std::string> why = WhyPackageCannotOpen(file)) {
        return PackageUnreadable(file, *why) + "; no device was touched";
    }
    if (const std::optional<NoPackage> no = WhyNoPackageIn(file)) {
        return file + " is not a package: the file " + no->why + "; no device was touched";
    }
    return std::nullopt;
}

namespace {

// Why the transfer log cannot be written where --log puts it (the current directory),
// or nothing. Looked at without creating the file: a run that writes no GPS DB leaves
// no log behind.
std::string LogProblem() {
    const char* file = TransferLog::kFileName;
    std::error_code ec;
    // With the error code a failed look-up counts as "not there" instead of throwing, and the
    // directory test below decides.
    if (std::filesystem::exists(file, ec)) {
        // Opened for appending as the log does, and closed again untouched.
        std::FILE* const f = std::fopen(file, "ab");
        if (f == nullptr) {
            return std::string(file) + " cannot be opened (" + std::strerror(errno) + ")";
        }
        std::fclose(f);
        return {};
    }
    // Creating a file needs both write and search permission on its directory.
    if (::access(".", W_OK | X_OK) != 0) {
        return std::string("the current directory is not writable (") + std::strerror(errno) + ")";
    }
    return {};
}

} // namespace

void WarnIfNoLog(const RunChoices& run) {
    if (!run.log || run.dryRun) {
        return;
    }
    if (const std::string problem = LogProblem(); !problem.empty()) {
        std::cerr << "kendral-cli: warning: --log: the transfer log cannot be written: " << problem
                  << "; the download goes on without the transfer log.\n";
    }
}

int ExitCodeOf(const DeviceDownload& d, bool dryRun) {
    // Completion is tested first, so an unfinished run gives kExitNotConnected even when it is a
    // dry one. A completed dry run gives kExitConnected whatever Verified() says; a completed real
    // run needs Verified() for that.
    if (!d.outcome.Completed()) {
        return kExitNotConnected;
    }
    return dryRun || d.Verified() ? kExitConnected : kExitNotVerified;
}

} // namespace kendral::cli
