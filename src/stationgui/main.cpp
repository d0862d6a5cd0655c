// kendral-station: the bench window. Every device plugged into a watched port is
// updated with the package files that its model takes, each in a tile of its own.
#include "cmdline/CommandLine.h"
#include "platform/ConfigFolder.h"
#include "serial/PortLister.h"
#include "stationgui/StationFrame.h"
#include "stationgui/StationSettings.h"

#include <wx/app.h>

#include <filesystem>

namespace cmdline = kendral::cmdline;
namespace sg = kendral::stationgui;

namespace {

constexpr const char* kHelp =
    "kendral-station: the service bench window of Kendral. Every GPS device plugged\n"
    "into one of the watched serial ports is updated with the package files its\n"
    "model takes, several at once, each shown in a tile of its own.\n";
constexpr const char* kHelpEnd =
    R"(Without --port the window watches the system's serial ports and the "extra
ports" of the dialog's settings file (QuorinTessel(IL)Toolv00.ini, in the current
folder or else in ~/.config/kendral), which it never writes. The package files
and the report file given here replace the remembered ones. The window keeps its
own settings, the last package files and report file, in
~/.config/kendral/kendral-station.ini ($XDG_CONFIG_HOME/kendral when that is
set). --help and --version need no display and write nothing.

Exit code: 0 when the window is closed; 2 a mistake on the command line.
)";

// Filled by main before the toolkit starts and read in OnInit, which takes no arguments of its
// own; that is why it is a global.
sg::StationStart g_start;

class StationApp : public wxApp {
  public:
    bool OnInit() override {
        // The command line was parsed before the toolkit started.
        auto* frame = new sg::StationFrame(g_start);
        frame->Show();
        return true;
    }
};

} // namespace

// Defines how the toolkit creates StationApp but no main, as the one below must parse the command
// line first.
wxIMPLEMENT_APP_NO_MAIN(StationApp);

int main(int argc, char** argv) {
    CLI::App app(kHelp, "kendral-station");
    cmdline::Configure(app);
    app.footer(kHelpEnd);
    // A name without dashes makes this positional: arguments that belong to no option are
    // collected as files.
    app.add_option("FILE", g_start.files, "package files: image packages and GPS database files")
        ->type_name("");
    // Each -p takes exactly one name and repeats add up. In "-p pts/4 a.img" the second word is
    // therefore a package file and not another port.
    app.add_option("-p,--port", g_start.ports,
                   "watch exactly this port (ttyUSB0, pts/4, /dev/ttyUSB0); repeatable;\n"
                   "a port that does not exist yet is taken when it appears")
        ->type_name("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_option("--report", g_start.report,
                   "append one JSON line per device dealt with to FILE,\n"
                   "as kendral-cli station --report does")
        ->type_name("FILE");
    app.add_flag("--start", g_start.start, "start the bench at once");
    // A code of 0 or more ends the program here, before the toolkit needs a display; a negative
    // one means carry on.
    if (const int code = cmdline::Parse(app, argc, argv); code >= 0) {
        return code;
    }
    std::error_code ec;
    // Relative paths are resolved against the folder the program was started in, so they still
    // hold when used later from elsewhere: "../a.img" given in /tmp/x becomes "/tmp/a.img".
    for (std::string& f : g_start.files) {
        f = std::filesystem::absolute(f, ec).lexically_normal().string();
    }
    // An empty report means that none was given, and it stays empty.
    if (!g_start.report.empty()) {
        g_start.report = std::filesystem::absolute(g_start.report, ec).lexically_normal().string();
    }
    for (std::string& p : g_start.ports) {
        p = NormalisePortName(p);
    }
    const std::string folder = kendral::platform::ConfigFolder();
    // Without a configuration folder the settings file is a bare name, so it lies in the current
    // folder.
    g_start.settingsPath =
        folder.empty() ? std::string(sg::kStationSettingsFile)
                       : (std::filesystem::path(folder) / sg::kStationSettingsFile).string();
    // The toolkit gets the program's name alone.
    int wxArgc = 1;
    // Creates the StationApp, calls OnInit and runs the event loop; its result is the exit code.
    return wxEntry(wxArgc, argv);
}
