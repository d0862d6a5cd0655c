// The display helpers of the device's versions in the "Current Version" group.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "protocol/ModelTable.h"

namespace {

// At least three digits: 7 -> "007", 45 -> "045"; nothing for other lengths.
std::optional<std::string> Padded(const std::string& t) {
    switch (t.size()) {
    case 1:
        return "00" + t;
    case 2:
        return "0" + t;
    case 3:
    case 4:
        return t;
    default:
        return std::nullopt;
    }
}

} // namespace

// The "0" case also overwrites the model field, so a model name must be written after this call,
// not before. A text that Padded rejects leaves the old UI text standing.
void CFWUpdateManagerDlg::ShowUiVersion(const std::string& version) {
    if (version == "0") {
        m_window.SetDlgItemText(ctl::kDeviceUi, "___.");
        m_window.SetDlgItemText(ctl::kDeviceModel, "___");
        return;
    }
    if (const auto p = Padded(version)) {
        m_window.SetDlgItemText(ctl::kDeviceUi, *p + ".");
    }
}

void CFWUpdateManagerDlg::ShowDspVersion(const std::string& version) {
    if (version == "0") {
        m_window.SetDlgItemText(ctl::kDeviceDsp, "___.");
        return;
    }
    // Version 45 appears as "045." and 1023, the largest ten-bit value, as "1023."
    if (const auto p = Padded(version)) {
        m_window.SetDlgItemText(ctl::kDeviceDsp, *p + ".");
    }
}

void CFWUpdateManagerDlg::ShowGpsVersion(const std::string& version) {
    if (version == "0") {
        // Reads m_deviceModel, so the model has to be stored before a GPS version of "0" is shown.
        if (!kendral::models::HasGps(m_deviceModel)) {
            m_window.SetDlgItemText(ctl::kDeviceGps, "000");
            m_window.SetDlgItemText(ctl::kDeviceDb, ",000");
        } else {
            m_window.SetDlgItemText(ctl::kDeviceGps, "___");
        }
        return;
    }
    // Here a text of unsuitable length replaces the field with the placeholder, unlike in the UI
    // and DSP helpers.
    m_window.SetDlgItemText(ctl::kDeviceGps, Padded(version).value_or("___"));
}
