/*
 * Renders one version read as indented text or as JSON. Both forms take the connection wording
 * from ConnectionText, so they cannot differ in it.
 */
#include "cli/VersionsOutput.h"

namespace cli {

const char* ConnectionText(const kendral::device::DeviceVersions& v) {
    return v.connected ? "Connected!" : "Disconnected!";
}

void PrintVersions(std::ostream& out, const kendral::device::DeviceVersions& v,
                   const std::string& indent) {
    // The four version texts are joined with nothing between them, so any separator must already
    // be in the texts.
    out << indent << "Connection: " << ConnectionText(v) << "\n"
        << indent << "Model: " << v.modelText << "\n"
        << indent << "Version(ui.dsp.gps,db): " << v.uiText << v.dspText << v.gpsText << v.dbText
        << "\n";
}

nlohmann::json VersionsJson(const kendral::device::DeviceVersions& v, const std::string& port) {
    // An absent ui, dsp or gps under "device" becomes an empty string, not null, so the keys stay
    // the same.
    return {
        {"connection", ConnectionText(v)},
        {"port", port.empty() ? nlohmann::json(nullptr) : nlohmann::json(port)},
        {"display",
         {{"model", v.modelText},
          {"ui", v.uiText},
          {"dsp", v.dspText},
          {"gps", v.gpsText},
          {"db", v.dbText}}},
        {"device",
         {{"model_code", static_cast<int>(v.model)},
          {"ui", v.ui.value_or("")},
          {"dsp", v.dsp.value_or("")},
          {"gps", v.gps.value_or("")}}},
    };
}

} // namespace cli
