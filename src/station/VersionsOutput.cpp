/*
 * Turns one finished version read into console lines and JSON. Both forms take the connection text
 * from ConnectionText, so they agree on it, and the JSON puts a number beside each text. Nothing
 * is kept between calls; the device is not queried here.
 */
#include "station/VersionsOutput.h"

#include "protocol/ModelTable.h"
#include "station/JsonValues.h"

namespace kendral::station {

const char* ConnectionText(const kendral::device::DeviceVersions& v) {
    return v.connected ? "Connected!" : "Disconnected!";
}

void PrintVersions(std::ostream& out, const kendral::device::DeviceVersions& v,
                   const std::string& indent) {
    // The version texts are joined without separators because they bring their own punctuation, as
    // in "007." for ui 7.
    out << indent << "Connection: " << ConnectionText(v) << "\n"
        << indent << "Model: " << v.modelText << "\n"
        << indent << "Version(ui.dsp.gps,db): " << v.uiText << v.dspText << v.gpsText << v.dbText
        << "\n";
}

// Tells three cases apart: not read gives null, a code the table lacks is taken from the model
// text, and a known code is returned as it is.
nlohmann::json ModelNumber(const kendral::device::DeviceVersions& v) {
    if (v.model == kendral::protocol::models::kNotRead) {
        return nullptr;
    }
    // A code outside the table is shown as its number.
    return v.model == kendral::protocol::models::kUnknown ? VersionNumber(v.modelText)
                                                          : nlohmann::json(v.model);
}

nlohmann::json VersionsJson(const kendral::device::DeviceVersions& v, const std::string& port) {
    return {
        {"port", port.empty() ? nlohmann::json(nullptr) : nlohmann::json(port)},
        {"connected", v.connected},
        {"connection", ConnectionText(v)},
        {"model", ModelNumber(v)},
        {"model_text", v.modelText},
        {"ui", VersionNumber(v.ui)},
        {"ui_text", v.uiText},
        {"dsp", VersionNumber(v.dsp)},
        {"dsp_text", v.dspText},
        {"gps", VersionNumber(v.gps)},
        {"gps_text", v.gpsText},
        {"db", VersionNumber(v.dbText)},
        {"db_text", v.dbText},
    };
}

} // namespace kendral::station
