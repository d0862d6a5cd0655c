#pragma once
// The exit codes of kendral-cli, one row per code and command. The help's paragraphs,
// the man page's EXIT STATUS and the table of docs/console.md are made from this table
// (the docs' table is checked against it by the tests).
#include "cli/commands/Commands.h"

#include <array>
#include <string>
#include <string_view>

namespace kendral::cli {

struct ExitCodeRow {
    int code;
    std::string_view command; // empty: every command
    std::string_view meaning;
};

inline constexpr std::array kExitCodes{
    ExitCodeRow{kExitUsage, "",
                "a mistake on the command line (an unknown option, a missing argument, a bad "
                "KENDRAL_PORT)"},
    ExitCodeRow{kExitConnected, "versions", "the device answered (with --all: at least one did)"},
    ExitCodeRow{kExitNotConnected, "versions", "the device did not answer"},
    ExitCodeRow{kExitSeveralDevices, "versions",
                "the device answered on more than one port: nothing was read"},
    ExitCodeRow{kExitInterrupted, "versions", "stopped by Ctrl-C, TERM or HUP"},
    ExitCodeRow{kExitConnected, "ports",
                "at least one port can be opened (--udev-rule: a rule was printed)"},
    ExitCodeRow{kExitNotConnected, "ports", "no port can be opened (--udev-rule: no rule)"},
    ExitCodeRow{kExitConnected, "inspect", "the file is accepted"},
    ExitCodeRow{kExitNotConnected, "inspect", "the file is rejected, or reading it failed"},
    ExitCodeRow{kExitPackageUnreadable, "inspect", "the file cannot be opened"},
    ExitCodeRow{kExitConnected, "download",
                "\"Download completed!\" and the versions read back match the package (a dry "
                "run: every part was decided)"},
    ExitCodeRow{kExitNotConnected, "download",
                "any failure (the device did not answer, refused the package, broke off or "
                "left)"},
    ExitCodeRow{kExitPackageUnreadable, "download",
                "the package cannot be opened: no port was touched"},
    ExitCodeRow{kExitSeveralDevices, "download",
                "the device answered on more than one port: nothing was written"},
    ExitCodeRow{kExitNotVerified, "download",
                "completed, but the versions read back do not match the package"},
    ExitCodeRow{kExitInterrupted, "download", "stopped by Ctrl-C, TERM or HUP (see Stopping)"},
    ExitCodeRow{kExitInterrupted, "watch", "ended by Ctrl-C, TERM or HUP, its only end"},
    ExitCodeRow{kExitConnected, "station",
                "ended by Ctrl-C, TERM or HUP; no device failed (a device without a package "
                "did not fail)"},
    ExitCodeRow{kExitNotConnected, "station", "ended; a device failed"},
    ExitCodeRow{kExitPackageUnreadable, "station",
                "a FILE cannot be opened, two files are for one model, or the report cannot be "
                "written: no port was touched"},
};

// The help's paragraph, wrapped at `width` columns: "Exit codes:" and one line per row,
// for `command` its rows and those of every command, for "" every row with its command.
std::string ExitCodesHelp(std::string_view command, std::size_t width = 80);
// The man page's EXIT STATUS, as a help2man include file.
std::string ExitCodesManSection();
// The table of docs/console.md (Markdown): code, command, meaning.
std::string ExitCodesMarkdown();

} // namespace kendral::cli
