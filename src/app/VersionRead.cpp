// The version read on the dialog: the device's model and versions as the "Current
// Version" group shows them and the dialog keeps them, the database stamp and the
// sound data version.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "device/DeviceQueries.h"

namespace kendral::app {

namespace {

namespace device = kendral::device;
using device::VersionField;
using device::VersionItem;

// Reads the device's versions over the serial link and puts them on the dialog as they arrive. The
// device layer calls back with an item, its text and the values read so far; the UI, DSP and GPS
// texts are stored under m_stateLock and then shown, while the model goes straight to its control
// and to m_deviceModel. Version texts reach the window through Show, which has them split into
// fields and maps a field to its control here. The three read methods hold m_serialLock, so they
// use the link one after the other.
int ControlOf(VersionField field) {
    switch (field) {
    case VersionField::kModel:
        return ctl::kDeviceModel;
    case VersionField::kUi:
        return ctl::kDeviceUi;
    case VersionField::kDsp:
        return ctl::kDeviceDsp;
    case VersionField::kGps:
        return ctl::kDeviceGps;
    case VersionField::kDb:
        break;
    }
    return ctl::kDeviceDb;
}

// One item may fill several controls: ShownTexts gets the model as well as the text and returns a
// list of fields with their texts.
void Show(DialogWindow& window, VersionItem item, const std::string& text, int deviceModel) {
    for (const device::FieldText& f : device::ShownTexts(item, text, deviceModel)) {
        window.SetDlgItemText(ControlOf(f.field), f.text);
    }
}

} // namespace

bool CFWUpdateManagerDlg::ReadDeviceVersions() {
    std::lock_guard serial(m_serialLock);

    // 255 means that no model has been read. Resetting it first keeps the model of an earlier
    // device from surviving a read that delivers none.
    m_deviceModel = 255;

    // Stores a version text and shows it with the item's helper.
    const auto setVersion = [this](std::string& member, const std::string& text,
                                   void (CFWUpdateManagerDlg::*show)(const std::string&)) {
        {
            // The lock covers the assignment alone and is released before the show helper runs, so
            // no window call is made while it is held.
            std::lock_guard lock(m_stateLock);
            member = text;
        }
        (this->*show)(text);
    };

    // The variable has no value until this call returns, so the callback has to take the model
    // from sofar.
    const device::DeviceVersions read =
        device::ReadDeviceVersions(Link(), [&](VersionItem item, const std::string& text,
                                               const device::DeviceVersions& sofar) {
            switch (item) {
            case VersionItem::kUi:
                setVersion(m_deviceUiVersion, text, &CFWUpdateManagerDlg::ShowUiVersion);
                break;
            case VersionItem::kDsp:
                setVersion(m_deviceDspVersion, text, &CFWUpdateManagerDlg::ShowDspVersion);
                break;
            case VersionItem::kGps:
                setVersion(m_deviceGpsVersion, text, &CFWUpdateManagerDlg::ShowGpsVersion);
                break;
            case VersionItem::kModelName:
                m_window.SetDlgItemText(ctl::kDeviceModel, text);
                m_deviceModel = sofar.model;
                break;
            case VersionItem::kModelNumber:
                // std::stoul throws on a text that does not start with a number, so this item must
                // carry decimal digits.
                m_window.SetDlgItemInt(ctl::kDeviceModel, static_cast<unsigned>(std::stoul(text)));
                m_deviceModel = sofar.model;
                break;
            case VersionItem::kNoGps:
            case VersionItem::kDb:
                Show(m_window, item, text, m_deviceModel);
                break;
            }
        });

    {
        // A download clicked while this read ran (on the watcher) has the controls now.
        std::lock_guard handOver(m_handOverLock);
        // Check and enabling happen under one lock, so a holder of m_handOverLock cannot set the
        // flag between them and then find its controls enabled again.
        if (!m_handOverPending) {
            m_window.EnableWindow(ctl::kReadVersion, true);
            m_window.EnableWindow(ctl::kOpen, true);
            m_window.EnableWindow(ctl::kStartDownload, true);
            m_window.EnableWindow(ctl::kClose, true);
            m_window.EnableCloseCommand(true);
        }
    }
    m_window.SetDlgItemText(ctl::kConnectionState, read.connected ? "Connected!" : "Disconnected!");
    return read.connected;
}

std::string CFWUpdateManagerDlg::ReadDeviceDbStamp() {
    std::lock_guard serial(m_serialLock);
    return device::ReadDbStamp(Link());
}

std::string CFWUpdateManagerDlg::ReadDeviceSoundVersion() {
    std::lock_guard serial(m_serialLock);
    return device::ReadSoundVersion(Link());
}

// Uses m_deviceModel as it stands at the call: still 255 when the text arrives before the model.
void CFWUpdateManagerDlg::ShowUiVersion(const std::string& version) {
    Show(m_window, VersionItem::kUi, version, m_deviceModel);
}

void CFWUpdateManagerDlg::ShowDspVersion(const std::string& version) {
    Show(m_window, VersionItem::kDsp, version, m_deviceModel);
}

void CFWUpdateManagerDlg::ShowGpsVersion(const std::string& version) {
    Show(m_window, VersionItem::kGps, version, m_deviceModel);
}

} // namespace kendral::app
