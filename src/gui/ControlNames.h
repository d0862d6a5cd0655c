#pragma once
// What a screen reader calls each control of the main dialog: buttons and check boxes
// by their text, fields by what they show. Plain data, read by both windows (the
// Linux window through ATK, the Windows dialog through its accessibility annotations).
#include "app/ControlIds.h"

#include <span>

namespace kendral::gui::names {

// How a control is presented beyond its kind.
enum class Role {
    Plain,  // as its kind: button, check box, label, frame, text, progress bar
    Status, // a line whose changes are announced (status bar)
    Hidden, // shows nothing a reader needs (the large-font static)
};

struct ControlName {
    int id;
    const char* name; // nullptr: its own text
    int labelledBy;   // the label that says what it is; 0: none
    Role role;
};

inline constexpr ControlName kNames[] = {
    {app::ctl::kOpen, nullptr, 0, Role::Plain},
    {app::ctl::kFileName, "Download File", app::ctl::kGroupDownloadFile, Role::Plain},
    {app::ctl::kStartDownload, nullptr, 0, Role::Plain},
    {app::ctl::kProgress, "Download progress", 0, Role::Plain},
    {app::ctl::kDeviceUi, "UI version of the device", app::ctl::kLabelVersion, Role::Plain},
    {app::ctl::kDeviceGps, "GPS version of the device", app::ctl::kLabelVersion, Role::Plain},
    {app::ctl::kFileUi, "UI version of the package", app::ctl::kLabelFileVersion, Role::Plain},
    {app::ctl::kClose, nullptr, 0, Role::Plain},
    {app::ctl::kDeviceDsp, "DSP version of the device", app::ctl::kLabelVersion, Role::Plain},
    {app::ctl::kGroupCurrentVersion, nullptr, 0, Role::Plain},
    {app::ctl::kDeviceModel, "Model of the device", app::ctl::kLabelModel, Role::Plain},
    {app::ctl::kFileModel, "Model of the package", app::ctl::kLabelFileModel, Role::Plain},
    {app::ctl::kFileGps, "GPS version of the package", app::ctl::kLabelFileVersion, Role::Plain},
    {app::ctl::kFileDsp, "DSP version of the package", app::ctl::kLabelFileVersion, Role::Plain},
    {app::ctl::kGroupDownload, "Download", 0, Role::Plain},
    {app::ctl::kGroupConnection, nullptr, 0, Role::Plain},
    {app::ctl::kLabelModel, nullptr, 0, Role::Plain},
    {app::ctl::kConnectionState, "Connection state", app::ctl::kGroupConnection, Role::Status},
    {app::ctl::kLabelVersion, nullptr, 0, Role::Plain},
    {app::ctl::kLabelFileModel, nullptr, 0, Role::Plain},
    {app::ctl::kLabelFileVersion, nullptr, 0, Role::Plain},
    {app::ctl::kGroupDownloadFile, nullptr, 0, Role::Plain},
    {app::ctl::kReadVersion, nullptr, 0, Role::Plain},
    {app::ctl::kAutoConnect, nullptr, 0, Role::Plain},
    {app::ctl::kStatus, "Item being written", 0, Role::Status},
    {app::ctl::kRecoveryMode, nullptr, 0, Role::Plain},
    {app::ctl::kDeviceDb, "Database version of the device", app::ctl::kLabelVersion, Role::Plain},
    {app::ctl::kFileDb, "Database version of the package", app::ctl::kLabelFileVersion,
     Role::Plain},
    {app::ctl::kLargeFont, nullptr, 0, Role::Hidden},
    {app::ctl::kEdition, nullptr, 0, Role::Plain},
};

inline const ControlName* Find(int id) {
    for (const auto& n : kNames) {
        if (n.id == id) {
            return &n;
        }
    }
    return nullptr;
}

} // namespace kendral::gui::names
