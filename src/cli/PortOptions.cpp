/*
 * Collects the --port options of a command line and joins them with the extra ports of the
 * settings file for a port lister. Take is called at each argument and fills m_ports; ExtraPorts
 * and MakeLister read it, so the arguments have to be parsed first.
 */
#include "cli/PortOptions.h"

#include "app/Settings.h"

namespace cli {

// True means only that the argument was a --port option, even a bad one, so the caller has to look
// at `error` as well.
bool PortOptions::Take(const std::vector<std::string>& args, std::size_t& i, std::string& error) {
    const std::string& a = args[i];
    std::string value;
    if (a == "--port") {
        if (i + 1 >= args.size()) {
            error = "--port needs a port name (for example ttyUSB0 or pts/4)";
            return true;
        }
        value = args[i + 1];
        i += 2;
    } else if (a.rfind("--port=", 0) == 0) {
        value = a.substr(7);
        ++i;
    } else {
        return false;
    }
    if (NormalisePortName(value).empty()) {
        error = "bad port name '" + value + "': give a name under /dev (ttyUSB0, pts/4) or " +
                "its full path (/dev/ttyUSB0)";
        return true;
    }
    m_ports.push_back(value);
    return true;
}

std::vector<std::string> PortOptions::ExtraPorts() const {
    std::vector<std::string> ports;
    // Read only: a missing file stays missing.
    const Settings settings(Settings::PathIn({}));
    ports = settings.ReadExtraPorts();
    ports.insert(ports.end(), m_ports.begin(), m_ports.end());
    return ports;
}

std::shared_ptr<SystemPortLister> PortOptions::MakeLister() const {
    return std::make_shared<SystemPortLister>(ExtraPorts());
}

} // namespace cli
