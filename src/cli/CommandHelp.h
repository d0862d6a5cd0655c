/*
 * Keeps the console's help texts as raw string constants, so line breaks, indentation and quotes
 * are printed just as they are typed. The overview comes in two halves with room for a command
 * list between them; the other texts belong to one command each, and SetUpDownload, for instance,
 * attaches its own as a CLI11 footer. The constants are inline, so several sources can include the
 * header without clashing definitions. Nothing ties the wording to the code, so a change of an
 * option or a JSON key has to be made here by hand as well.
 */
#pragma once
// The help texts of kendral-cli.
namespace cli::help {

// The text starts directly after the opening parenthesis, so no blank line is printed first, and
// it ends with a line break, so the list that follows starts on its own line. A closing
// parenthesis followed at once by a double quote would end the literal early; the text must not
// contain that pair.
inline constexpr const char* kOverview =
    R"(kendral-cli: talk to the GPS device over its USB serial port from a console.

Usage: kendral-cli COMMAND [OPTIONS]
       kendral-cli COMMAND --help     help on one command
       kendral-cli --help             this text

Commands:
)";

// Starts with a line break on purpose: it separates this half from the list printed before it.
inline constexpr const char* kOverviewEnd = R"(
Finding the device: the device announces itself on its serial port. kendral-cli
searches the serial ports that the system lists (USB serial adapters and the
like), then the ports named by the "extra ports" key of the settings file
QuorinTessel(IL)Toolv00.ini in the current directory (if there is one), then the
ports given with --port. kendral-cli only reads the settings file, never writes it.

If the device is not found, run "kendral-cli ports": it lists the ports that are
searched and tells why a port cannot be opened.

Exit codes: 0 success (the device answered), 1 the device did not answer (or,
for "ports", no port can be opened), 2 a mistake on the command line.
)";

// The punctuation is part of the shown texts, as the placeholder ,--- for the database tells. The
// 255 described here is also the value that CFWUpdateManagerDlg::ReadDeviceVersions sets before it
// reads.
inline constexpr const char* kVersions =
    R"(Usage: kendral-cli versions [--port NAME]... [--json] [--verbose]

Reads the device's model and the versions of its software, as the "Read Version"
button of the window does, and prints what the window's "Current Version" group
shows:

  Connection: Connected!
  Model: Sirra
  Version(ui.dsp.gps,db): 101.102.103,2024/01/15

A part that could not be read shows as ___ (or ,--- for the database); a Lumo,
which has no GPS, shows 000 and ,000.

Options:
  --port NAME   also search this port, after the system's ports; NAME as in
                /dev: ttyUSB0, ttyACM0, pts/4, or the full path /dev/ttyUSB0.
                May be given more than once.
  --json        print one JSON object instead:
                {"connection": ..., "display": {"model", "ui", "dsp", "gps", "db"},
                 "device": {"model_code", "ui", "dsp", "gps"}}
                "display" holds the texts as shown; "device" the values read
                (model_code 255: not read, 0: a model the tool does not know;
                versions as decimal text, "0" when not read).
  --verbose     print each change of the display on stderr while reading.

Exit codes: 0 the device answered, 1 it did not, 2 a mistake on the command line.
)";

// The commands are meant to be copied into a shell, and the literal leaves $USER for that shell to
// expand. A new group counts from the next login, hence the advice to log out. One usable port is
// enough for success: with three ports of which one opens, the exit code is 0.
inline constexpr const char* kPorts = R"(Usage: kendral-cli ports [--port NAME]... [--json]

Lists the serial ports that are searched for the device, in the order they are
searched, with the USB identity of each (vendor and product id, maker, product
name, serial number) where the system gives it, and whether the port can be
opened. When it cannot, it says why and what to do:

  no permission   your user may not use the port: add yourself to the group
                  that owns it (usually dialout: sudo usermod -aG dialout $USER,
                  then log out and in again), or install the udev rule shipped in
                  packaging/udev/ (sudo cp packaging/udev/60-kendral-serial.rules
                  /etc/udev/rules.d/ && sudo udevadm control --reload && replug).
  busy            another program holds the port: a terminal program, another
                  copy of this tool, or a modem manager that probes new serial
                  ports (stop it, or tell it to leave the device alone). The
                  program is named when the system tells: by the lock file it
                  left in /run/lock, or by its open descriptor of the port.

A USB adapter with a latency timer (ftdi_sio) shows it: the tool sets it to 1 ms
while it uses the port when this user may; when it is higher and may not be
changed, the udev rule line that sets it for every such adapter is printed.

Options:
  --port NAME   also list this port (as for "versions").
  --json        print a JSON array of the ports instead.

Exit codes: 0 at least one port can be opened, 1 none can, 2 a mistake on the
command line.
)";

// SetUpDownload sets this as the footer, so CLI11 prints it after the option list that it
// generates itself. Progress goes to stderr and the result to stdout, so the result can be
// redirected alone.
inline constexpr const char* kDownload =
    R"(Usage: kendral-cli download FILE [--port NAME]... [--recovery] [--log] [--json]

Writes the package file FILE into the device, as the "Start Download" button of
the window does: it reads the device's versions, reads the package, and writes
the parts whose versions differ from the device's (UI, DSP and GPS images, sound
data, GPS database). While it runs it shows on stderr the part being written and
a progress bar with percent, bytes per second and time left; then the message the
window shows ("Download completed!" or why it failed) and, after success, the
versions read from the device again.

Options:
  --port NAME   also search this port, after the system's ports (as for
                "versions"). May be given more than once.
  --recovery    check "Recovery Mode": write every part, also those whose
                versions match the device's.
  --log         write the transfer log test_log.txt (current directory) for the
                GPS database of this run.
  --json        print one JSON object at the end instead:
                {"completed": bool, "messages": [every message, in order],
                 "device_after": {the object of "kendral-cli versions --json"}}
                ("device_after" only after success).

Exit codes: 0 "Download completed!", 1 any failure, 2 a mistake on the command
line.
)";

// The sample shows that lines mark changes, not looks: from 10:41:02 to 10:41:07 the device is
// looked for about ten times, yet just two lines appear. A signal is the normal way to end this
// command, which is why it exits with 0.
inline constexpr const char* kWatch = R"(Usage: kendral-cli watch [--port NAME]...

Follows the device as the window's "auto connect" does: it looks for the device
about twice a second and prints one line for each change of the connection state,
with the model and versions read when the device shows up:

  10:41:02  Searching....
  10:41:07  Connected!  Model: Sirra  Version(ui.dsp.gps,db): 101.102.103,2024/01/15

It runs until interrupted (Ctrl-C, or the signals TERM and HUP), then stops the
watch and ends.

Options:
  --port NAME   also search this port, after the system's ports (as for
                "versions"). May be given more than once.

Exit codes: 0 ended by a signal, 2 a mistake on the command line.
)";

} // namespace cli::help
