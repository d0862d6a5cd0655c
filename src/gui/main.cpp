/*
 * Answers the command line if there is one, and otherwise hands control to the toolkit. With
 * arguments the parser runs first and can end the program with its own exit code, so wxEntry is
 * not reached.
 */
#include "cmdline/CommandLine.h"
#include "gui/CFWUpdateManagerApp.h"

namespace cmdline = kendral::cmdline;

wxIMPLEMENT_APP_NO_MAIN(CFWUpdateManagerApp);

namespace {

constexpr const char* kHelp =
    "kendral: the window of Kendral, to update the software of the GPS device over its\n"
    "USB serial port.\n";
constexpr const char* kHelpEnd =
    R"(The window takes no arguments. It reads and writes its settings file
QuorinTessel(IL)Toolv00.ini, and writes the transfer log test_log.txt when
logging is enabled, in the current folder; kendral-desktop starts it in
~/.config/kendral. --help and --version need no display and write nothing.
)";

} // namespace

int main(int argc, char** argv) {
    // The command line is answered before the toolkit starts.
    if (argc > 1) {
        CLI::App app(kHelp, "kendral");
        cmdline::Configure(app);
        app.footer(kHelpEnd);
        // A negative code means go on to the window; 0 or more is the exit status, so 0 ends the
        // program here too.
        if (const int code = cmdline::Parse(app, argc, argv); code >= 0) {
            return code;
        }
    }
    return wxEntry(argc, argv);
}
