#pragma once
#include "serial/PortLister.h"

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kendral::cli {

// The environment variable that names the ports to use (names separated by commas)
// when no --port is given.
inline constexpr const char* kPortVariable = "KENDRAL_PORT";

// The window's settings file as the console reads it (never writes it): the one in the
// current folder or, when there is none there, the one in ~/.config/kendral
// ($XDG_CONFIG_HOME/kendral when that is set), where kendral-desktop starts the window
// (on Windows %APPDATA%\Kendral, where the Start menu's entry starts it).
std::string SettingsFilePath();

// Which ports a command uses. Ports named with --port (-p), or else in KENDRAL_PORT,
// are used exactly, in the order given. Without them the device is searched for on the
// system's ports followed by the settings file's "extra ports" (SettingsFilePath).
class PortOptions {
  public:
    // Adds -p/--port NAME (repeatable) to the command.
    void AddTo(CLI::App& command);
    // After parsing: takes KENDRAL_PORT when no --port was given. False, with the
    // reason in error, for a bad name in it.
    bool Resolve(std::string& error);

    // True when ports were named: exactly those are used.
    bool Named() const { return !m_ports.empty(); }
    // The ports in the order they are tried: the named ones, or the system's and the
    // settings file's.
    std::vector<std::string> Ports() const;
    // The ports named that the system does not have; they are tried all the same.
    std::vector<std::string> Missing() const;
    // A lister of those ports, for the dialog's line.
    std::shared_ptr<PortLister> MakeLister() const;
    // The ports the window searches (the system's and the settings file's) followed by
    // the named ones, whether they exist yet or not.
    std::shared_ptr<SystemPortLister> MakeSearchLister() const;

  private:
    std::vector<std::string> m_ports; // as given; normalised by Resolve
};

} // namespace kendral::cli
