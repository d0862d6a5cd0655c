#include "cli/commands/PortOptions.h"

#include "cli/commands/CommandHelp.h"
#include "cli/ports/PortInfo.h"
#include "platform/ConfigFolder.h"
#include "platform/Settings.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

using kendral::platform::Settings;

namespace kendral::cli {

namespace {

std::string BadName(const std::string& name) {
#ifdef _WIN32
    return "bad port name '" + name + "': give a COM port (" + help::kPortExamples + ")";
#else
    return "bad port name '" + name +
           "': give a name under /dev (ttyUSB0, pts/4) or its full path (/dev/ttyUSB0)";
#endif
}

// Normalised names without repeats, in the order given. False for a bad name.
bool Normalise(const std::vector<std::string>& given, std::vector<std::string>& out,
               std::string& error) {
    out.clear();
    for (const std::string& g : given) {
        const std::string name = NormalisePortName(g);
        if (name.empty()) {
            error = BadName(g);
            return false;
        }
        if (std::find(out.begin(), out.end(), name) == out.end()) {
            out.push_back(name);
        }
    }
    return true;
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string SettingsFilePath() {
    return platform::DialogSettingsPath();
}

void PortOptions::AddTo(CLI::App& command) {
    command
        .add_option("-p,--port", m_ports,
                    "use exactly this port (" + std::string(help::kPortExamples) +
                        ");\nrepeatable. Without it: the ports in KENDRAL_PORT,\n"
                        "else a search (see kendral-cli --help)")
        ->type_name("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        // One name per -p: the words after it are the command's own (station's FILE...).
        ->allow_extra_args(false)
        ->check([](const std::string& name) -> std::string {
            return NormalisePortName(name).empty() ? BadName(name) : std::string();
        });
}

bool PortOptions::Resolve(std::string& error) {
    std::vector<std::string> given = m_ports;
    std::string source = "--port";
    if (given.empty()) {
        const char* env = std::getenv(kPortVariable);
        std::string list = env != nullptr ? env : "";
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            const std::string name = Trim(list.substr(start, comma - start));
            if (!name.empty()) {
                given.push_back(name);
            }
            start = comma + 1;
        }
        source = kPortVariable;
        if (given.empty() && !list.empty()) {
            error = source + ": no port name in '" + list + "': give names separated by commas (" +
                    help::kPortExamples + ")";
            return false;
        }
    }
    if (!Normalise(given, m_ports, error)) {
        error = source + ": " + error;
        return false;
    }
    return true;
}

std::vector<std::string> PortOptions::Ports() const {
    return MakeLister()->ListPorts();
}

std::vector<std::string> PortOptions::Missing() const {
    std::vector<std::string> missing;
    for (const std::string& name : m_ports) {
        if (!PortExists(name)) {
            missing.push_back(name);
        }
    }
    return missing;
}

std::shared_ptr<PortLister> PortOptions::MakeLister() const {
    if (Named()) {
        return std::make_shared<FixedPortLister>(m_ports);
    }
    // Read only: a missing file stays missing.
    const Settings settings(SettingsFilePath());
    return std::make_shared<SystemPortLister>(settings.ReadExtraPorts());
}

std::shared_ptr<SystemPortLister> PortOptions::MakeSearchLister() const {
    std::vector<std::string> extra = Settings(Settings::PathIn({})).ReadExtraPorts();
    extra.insert(extra.end(), m_ports.begin(), m_ports.end());
    return std::make_shared<SystemPortLister>(extra);
}

} // namespace kendral::cli
