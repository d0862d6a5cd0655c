/*
 * Keeps the long help texts of the console's commands as compile-time strings, together with one
 * function that builds the closing text of the general help. The set-up function of a command
 * hands its text to CLI11 as the footer, which the parser prints below the options. Platform
 * wording is chosen by the preprocessor, so the texts that use it need no branches of their own.
 * The texts are plain data that no code compares with what the commands do: a changed JSON key,
 * exit code or time limit has to be changed here by hand as well.
 */
#pragma once
// The help texts of kendral-cli beyond its options: what each command does and
// prints. The options are listed by the parser from their own descriptions, the exit
// codes from their table (ExitCodes.h).
#include <string>

namespace kendral::cli::help {

// This text carries its own line break at the end, while the raw strings below stop right after
// their last full stop or brace.
inline constexpr const char* kOverview =
    "kendral-cli: talk to the GPS device over its USB serial port from a console.\n";

// What differs between the platforms: how a port is named, where the settings file is
// kept besides the current folder, what a plugged-in device shows up as.
#ifdef _WIN32
inline constexpr const char* kPortNames = "NAME is a COM port: COM3, COM12, or \\\\.\\COM12.";
// A bare list without a full stop, so that it fits inside a sentence. The other branch has to
// define the same name, otherwise code that uses it compiles on one platform only.
inline constexpr const char* kPortExamples = "COM3, COM12";
// OverviewEnd sets this phrase between "when there is none there, " and a text that begins with a
// full stop, hence the small first letter and the missing end punctuation. The doubled backslash
// prints as one.
inline constexpr const char* kSettingsFolder =
    "the one in %APPDATA%\\Kendral, where the Start menu's entry starts the window";
// Completes "it shows up as ..." in the message that the ports command prints when it finds
// nothing. A closing parenthesis follows there, so a full stop here would land inside the
// sentence.
inline constexpr const char* kShowsUpAs = "a COM port";
#else
// Unlike the other platform phrases this one is a whole sentence with its full stop. OverviewEnd
// supplies the space before it and the one after it.
inline constexpr const char* kPortNames =
    "NAME as in /dev: ttyUSB0, ttyACM0, pts/4, or the full path /dev/ttyUSB0.";
// Shows one example of each form a name may take: a plain name, a name with a subfolder of /dev,
// and a full path.
inline constexpr const char* kPortExamples = "ttyUSB0, pts/4, /dev/ttyUSB0";
// The compiler joins the two literals into one, so the space that ends the first keeps "the" and
// "desktop" apart. The phrase names the second place looked in; the current folder comes before
// it.
inline constexpr const char* kSettingsFolder =
    "the one in ~/.config/kendral ($XDG_CONFIG_HOME/kendral when that is set), where the "
    "desktop launcher keeps it";
// The stars are for the reader only, as this is printed text and not a pattern that anything
// matches against. In the ports command it reads "it shows up as ttyUSB* or ttyACM*".
inline constexpr const char* kShowsUpAs = "ttyUSB* or ttyACM*";
#endif

// A function and not a constant, because the platform phrases are pointers and cannot be merged
// into a literal at compile time. Each call builds a new string and returns it by value. The text
// fixes the order in which port sources count: --port, then KENDRAL_PORT, and only without both
// the search over the system's ports followed by the extra ones.
inline std::string OverviewEnd() {
    // The first piece has to become a std::string, since two character pointers cannot be added;
    // the later pieces are then appended from left to right. Line breaks inside the raw strings
    // are printed as they stand, so a phrase of another length changes where the lines end on the
    // screen.
    return std::string(
               R"(Help on one command: kendral-cli COMMAND --help (or kendral-cli help COMMAND).

Choosing the port: ports named with --port NAME (-p NAME, may be given more than
once) or, without --port, in the environment variable KENDRAL_PORT (names
separated by commas) are used exactly, in that order. )") +
           kPortNames + R"( Without them the device is searched for on the serial
ports that the system lists (USB serial adapters and the like), then on the ports
named by the "extra ports" key of the window's settings file
QuorinTessel(IL)Toolv00.ini: the one in the current folder or, when there is none
there, )" + kSettingsFolder +
           R"(. kendral-cli only reads the settings file, never writes it.

Each command that talks to the device says on standard error which port it used
and what that port is (USB vendor:product and serial number, when the system
tells them). When the device does not answer, it tells for each port why (no
permission, held by another program, nothing answered); "kendral-cli ports"
lists the ports that are searched.)";
}

// In a raw string the quotes and braces of the JSON sample need no escapes, but a closing
// parenthesis directly followed by a quote would end the text early. The placeholder ,--- includes
// the comma because the database part brings its own separator: with no database read, the sample
// line would end in 103,--- instead of 103,2024/01/15.
inline constexpr const char* kVersions =
    R"(Reads the device's model and the versions of its software, as the "Read Version"
button of the window does, and prints what the window's "Current Version" group
shows:

  Connection: Connected!
  Model: Sirra
  Version(ui.dsp.gps,db): 101.102.103,2024/01/15

A part that could not be read shows as ___ (or ,--- for the database); a Lumo,
which has no GPS, shows 000 and ,000.

--json prints one JSON object instead (schema 1, described in console.md among
the installed docs): {"schema": 1, "command": "versions", "answered",
"missing_ports", "no_answer", "devices": [{"port", "connected", "connection",
"model", "model_text", "ui", "ui_text", ...}], "error"}. Each version is a number
(null when none was read) beside the text the window shows; "error" is null or
{"code", "message"}.

When the device answers on more than one of the ports searched, nothing is read:
the ports are listed, for one of them to be named with --port (exit code 3), as
"download" does.

--all reads every device that answers, one port after the other: the port's name,
then its group as above; with --json one object in "devices" for each.

A port named with --port that does not exist is said on standard error and
listed in "missing_ports".

Ctrl-C (or TERM or HUP) stops the read at once (exit code 130); nothing is
written to the device.)";

// The key list ends in dots because RunPorts writes more for each port: the latency values with
// their note, and the holder. The udev example pipes standard output straight into the rules file,
// so anything else printed there would end up in that file. The pipe sign has to stay last on its
// line, so that a shell reads on when both lines are pasted.
inline constexpr const char* kPorts =
    R"(Lists the serial ports that are searched for the device, in the order they are
searched, with the USB identity of each (vendor and product id, maker, product
name, serial number) where the system gives it, and whether the port can be
opened. When it cannot, it says why and what to do:

  no permission   your user may not use the port: add yourself to the group
                  of the port when that group may read and write it (usually
                  dialout: sudo usermod -aG dialout $USER, then log out and in
                  again); otherwise install the udev rule for the device
                  (--udev-rule below).
  busy            another program holds the port: a terminal program, another
                  copy of this tool, or a modem manager that probes new serial
                  ports (stop it, or tell it to leave the device alone). The
                  program is named when the system tells: by the lock file it
                  left in /run/lock, or by its open descriptor of the port.

A USB adapter with a latency timer (ftdi_sio) shows it: the tool sets it to 1 ms
while it uses the port when this user may; when it is higher and may not be
changed, the udev rule line that sets it for every such adapter is printed.

--json prints one JSON object instead: {"schema": 1, "command": "ports",
"ports": [{"name", "path", "kind", "vendor_id", "product_id", "manufacturer",
"product", "serial", "can_open", "problem" (a code), "problem_text", ...}],
"missing_ports", "error"}.

--udev-rule looks for the device on these ports and prints a udev rule for it,
made from its USB vendor and product ids: the user logged in at the machine may
use the port, and ModemManager leaves it alone. It says where to put it:

  kendral-cli ports --udev-rule |
    sudo tee /etc/udev/rules.d/60-kendral-serial.rules

When the device does not answer (a port the user may not open, for instance),
the rule is for the USB serial ports found, with a warning.)";

// The sample shows a refused package on purpose: the message comes first and the model and
// versions still follow, because RunInspect prints the group whatever the verdict. Only a file
// that cannot be opened ends without the group, and with --json its "package" is null.
inline constexpr const char* kInspect =
    R"(Inspects a package file as the "Open" button of the window does and prints what
the window's "Download File" group shows, after every message box in the order
the window would show them:

  message: It is not correct file.
  Model: Sirra
  Version(ui.dsp.gps,db): 012.003.021,2014/01/31

--json prints {"schema": 1, "command": "inspect", "file", "accepted",
"messages", "package", "error"} instead.

A file that cannot be opened is named with the system's reason ("No such file
or directory", "Is a directory", "not a regular file"), as kendral-pkg inspect
and download name it.

Nothing is written: no settings, no file.)";

// The station's help refers to this command for the write itself and for the safe stop, so a
// change to those rules touches both texts; the 5 seconds for the second Ctrl-C are written out in
// each. The exit codes are spread over the paragraphs: 0 for success, 2 for a file that cannot be
// opened, 3 when several ports answer, 4 when the check after writing fails and 130 when stopped.
inline constexpr const char* kDownload =
    R"(Writes the package file FILE into the device, as the "Start Download" button of
the window does: it reads the device's versions, reads the package, and writes
the parts whose versions differ from the device's (UI, DSP and GPS images, sound
data, GPS database). While it runs it shows on standard error the part being
written and a progress bar with percent, the rate of the bytes the device has
acknowledged, and the time left for the part and for the whole run. At the end
it prints the message the window shows ("Download completed!" or why it
failed) and, after success, the versions read from the device again. When it
fails, one sentence on standard error says where and why, and what to do:

  kendral-cli: UI image: block 4 of 40 refused 5 times (NAK); the device may
  hold a partial UI image: reconnect it and run again with --recovery.

When the device already has every part, it says so ("nothing to write").

--all writes every device that answers (each port searched, as "ports" lists
them, or the ports named), side by side: one run per device, each with its own
port, versions, choice of parts and outcome; the package is read once. On a
terminal each device has a progress line of its own (its port first), elsewhere
there is one line per new part and per tenth of a part. At the end one line per
device: its model and its message, or the sentence that says why it failed. Exit
code 0 only when every device completed and shows the versions written. With
--json one object in "devices" for each.

--dry-run reads the device and the package and prints, for each part, the
device's version, the package's version and "write" or "skip" (--recovery
included), and writes nothing.

The port: before anything is written the device is looked for on every port
that may be used (see kendral-cli --help). When it answers on more than one,
nothing is written: the ports where it answered are listed, for one of them to
be named with --port (exit code 3). The port used is told on standard error.

The check: after a completed download the versions are read again. When a
part written (UI, DSP, GPS image, GPS database) does not show the package's
version, or the versions cannot be read, it says so (exit code 4).

Stopping: Ctrl-C (or TERM or HUP) while nothing is being written (the search
for the device, the version read, a dry run, and between two parts before the
next write begins) stops at once: nothing more is written, and each part
written before is complete (exit code 130). While a part is being written the
first one only warns: stopping in the middle of a part may leave the device
without working software, so the download goes on. A second one within 5
seconds stops it at the next block: the part being written is left incomplete;
it says which, and that the download is to be run again with --recovery (exit
code 130).

On a terminal the progress line fits its width (read again when the terminal
changes size): the time left for all parts, the rate and the time left for the
part give way first. When a part ends, a line stays with its size, time and
rate. --quiet shows no progress, only the result; --verbose shows each step of
the write dialogues as a line.

--log writes the transfer log test_log.txt of the GPS database into the current
directory, as the window does; --trace writes the whole wire, both ways.

The package is checked before any port is touched: a file that cannot be opened
is named with the system's reason, and nothing else is done (exit code 2).

--json prints one JSON object at the end instead (schema 1, described in
console.md among the installed docs), the same keys in every case:
  {"schema": 1, "command": "download", "file", "dry_run", "completed",
   "interrupted", "answered", "missing_ports", "no_answer",
   "devices": [{"port", "model", "model_text", "completed", "end" (a code),
                "end_text" (the window's message), "messages", "parts",
                "error", "incomplete_part", "versions_after", "verified",
                "mismatches"}],
   "error": null or {"code", "message", ...}})";

// The model line of the sample is indented by 12 columns: 2 of margin, 8 for the time and 2 for
// the gap, which puts it under the state. One signal is enough to end this command, in contrast to
// a download, because there is no half-written part to protect.
inline constexpr const char* kWatch =
    R"(Follows the device as the window's "auto connect" does: it looks for the device
about twice a second and prints one line for each change of the connection state,
with the model and versions read when the device shows up below it:

  10:41:02  Searching....
  10:41:07  Connected!
            Model: Sirra  Version(ui.dsp.gps,db): 101.102.103,2024/01/15

The port where the device shows up is told on standard error; a port named with
--port that does not exist yet is watched for until it appears. It runs until
interrupted (Ctrl-C, or the signals TERM and HUP): the first one ends the watch at
once (the watch writes nothing to the device).

  -q, --quiet    only the lines of the changes: no greeting, port or end line
  -v, --verbose  also one line per pass of the watcher on standard error)";

// Each --port takes a single name because a FILE may follow it; an option that took several would
// swallow the file names as ports. A device without a package is kept apart from the failures, and
// RunStation agrees: its exit code depends on the failed count alone. The last paragraph names the
// totals in the order in which RunStation prints them.
inline constexpr const char* kStation =
    R"(A service bench: watches the ports that the window searches (the system's and
the settings file's "extra ports") and those named with --port, which may also be
ports that appear later. Each device that is plugged in is updated as "download"
does it (versions, plan, write, check after writing); several devices are updated
at once.

FILE... are image packages and GPS database files, each checked before any port is
touched and read once. A device gets the image package its model takes (the
download's model check), then the GPS database files of the kind its model takes.
A device whose model no file takes is not written ("no package for the Brava") and
is not counted as failed. Two image packages (or two GPS database files) for one
model are refused with exit code 2. The plan, model by model, is printed at the
start. Each --port takes one name; FILE... may come before or after it.

A device that has been dealt with (updated, found current, no package, or failed)
is not touched again until it has left: its port is no longer listed (the USB
adapter was pulled out), or it has not announced itself for 3 passes of the
watcher in a row (about 2 seconds). A device that failed is thus tried again only
after it has been plugged in again.

On a terminal, standard error shows one line per port: the port, the USB serial
number when known, the model, and the state (waiting, reading the versions, the
part being written with its bar, done, already current, no package, failed with its
sentence, unplugged; with --dry-run what the device would get). Elsewhere it prints
one line per event.

--report FILE appends one JSON line per device dealt with (docs/console.md).

Ctrl-C (or TERM, HUP) ends the station: no new device is begun. When nothing is
being written it ends at once; writes in progress go on, and a second Ctrl-C
within 5 seconds stops them at the next block, as "download" does.

At the end it prints the summary: updated, failed, skipped (already current),
without a package.)";

} // namespace kendral::cli::help
