#include "cli/VersionsOutput.h"

#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "cli/ConsoleWindow.h"

namespace cli {

void PrintVersions(std::ostream& out, const ConsoleWindow& window, const std::string& indent) {
    out << indent << "Connection: " << window.Text(ctl::kConnectionState) << "\n"
        << indent << "Model: " << window.Text(ctl::kDeviceModel) << "\n"
        << indent << "Version(ui.dsp.gps,db): " << window.Text(ctl::kDeviceUi)
        << window.Text(ctl::kDeviceDsp) << window.Text(ctl::kDeviceGps)
        << window.Text(ctl::kDeviceDb) << "\n";
}

nlohmann::json VersionsJson(CFWUpdateManagerDlg& dlg, const ConsoleWindow& window,
                            const std::string& port) {
    const auto device = dlg.GetDeviceVersions();
    return {
        {"connection", window.Text(ctl::kConnectionState)},
        {"port", port.empty() ? nlohmann::json(nullptr) : nlohmann::json(port)},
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
}

} // namespace cli
