// kendral-cli versions: the "Read Version" action and what the "Current Version"
// group shows afterwards.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/ConsoleWindow.h"
#include "cli/PortOptions.h"

#include <iostream>
#include <nlohmann/json.hpp>

namespace cli {

int RunVersions(const std::vector<std::string>& args) {
    PortOptions ports;
    bool json = false;
    bool verbose = false;
    for (std::size_t i = 0; i < args.size();) {
        std::string error;
        if (ports.Take(args, i, error)) {
            if (!error.empty()) {
                std::cerr << "kendral-cli versions: " << error << "\n";
                return kExitUsage;
            }
            continue;
        }
        const std::string& a = args[i++];
        if (a == "--json") {
            json = true;
        } else if (a == "--verbose" || a == "-v") {
            verbose = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << help::kVersions;
            return kExitConnected;
        } else {
            std::cerr << "kendral-cli versions: unknown option '" << a
                      << "' (see kendral-cli versions --help)\n";
            return kExitUsage;
        }
    }

    ConsoleWindow window(std::cerr, verbose);
    CFWUpdateManagerDlg dlg(window);
    window.SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
    dlg.m_serial.SetPortLister(ports.MakeLister());

    // Auto connect is off here: the click reads the versions at once, on this thread.
    dlg.OnBnClickedReadVersion();

    const std::string connection = window.Text(ctl::kConnectionState);
    const auto device = dlg.GetDeviceVersions();
    if (json) {
        const nlohmann::json out = {
            {"connection", connection},
            {"display",
             {{"model", window.Text(ctl::kDeviceModel)},
              {"ui", window.Text(ctl::kDeviceUi)},
              {"dsp", window.Text(ctl::kDeviceDsp)},
              {"gps", window.Text(ctl::kDeviceGps)},
              {"db", window.Text(ctl::kDeviceDb)}}},
            {"device",
             {{"model_code", static_cast<int>(dlg.m_deviceModel.load())},
              {"ui", device.ui},
              {"dsp", device.dsp},
              {"gps", device.gps}}},
        };
        std::cout << out.dump(2) << "\n";
    } else {
        std::cout << "Connection: " << connection << "\n"
                  << "Model: " << window.Text(ctl::kDeviceModel) << "\n"
                  << "Version(ui.dsp.gps,db): " << window.Text(ctl::kDeviceUi)
                  << window.Text(ctl::kDeviceDsp) << window.Text(ctl::kDeviceGps)
                  << window.Text(ctl::kDeviceDb) << "\n";
    }
    return connection == "Connected!" ? kExitConnected : kExitNotConnected;
}

} // namespace cli
