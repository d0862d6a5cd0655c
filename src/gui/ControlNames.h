#pragma once
// What a screen reader calls each control of the main dialog: buttons and check boxes
// by their text, fields by what they show. Plain data, read by both windows (the
// Linux window through ATK, the Windows dialog through its accessibility annotations).
#include "app/ControlIds.h"

#include <span>

namespace names {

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
    {ctl::kOpen, nullptr, 0, Role::Plain},
    {ctl::kFileName, "Download File", ctl::kGroupDownloadFile, Role::Plain},
    {ctl::kStartDownload, nullptr, 0, Role::Plain},
    {ctl::kProgress, "Download progress", 0, Role::Plain},
    {ctl::kDeviceUi, "UI version of the device", ctl::kLabelVersion, Role::Plain},
    {ctl::kDeviceGps, "GPS version of the device", ctl::kLabelVersion, Role::Plain},
    {ctl::kFileUi, "UI version of the package", ctl::kLabelFileVersion, Role::Plain},
    {ctl::kClose, nullptr, 0, Role::Plain},
    {ctl::kDeviceDsp, "DSP version of the device", ctl::kLabelVersion, Role::Plain},
    {ctl::kGroupCurrentVersion, nullptr, 0, Role::Plain},
    {ctl::kDeviceModel, "Model of the device", ctl::kLabelModel, Role::Plain},
    {ctl::kFileModel, "Model of the package", ctl::kLabelFileModel, Role::Plain},
    {ctl::kFileGps, "GPS version of the package", ctl::kLabelFileVersion, Role::Plain},
    {ctl::kFileDsp, "DSP version of the package", ctl::kLabelFileVersion, Role::Plain},
    {ctl::kGroupDownload, "Download", 0, Role::Plain},
    {ctl::kGroupConnection, nullptr, 0, Role::Plain},
    {ctl::kLabelModel, nullptr, 0, Role::Plain},
    {ctl::kConnectionState, "Connection state", ctl::kGroupConnection, Role::Status},
    {ctl::kLabelVersion, nullptr, 0, Role::Plain},
    {ctl::kLabelFileModel, nullptr, 0, Role::Plain},
    {ctl::kLabelFileVersion, nullptr, 0, Role::Plain},
    {ctl::kGroupDownloadFile, nullptr, 0, Role::Plain},
    {ctl::kReadVersion, nullptr, 0, Role::Plain},
    {ctl::kAutoConnect, nullptr, 0, Role::Plain},
    {ctl::kStatus, "Item being written", 0, Role::Status},
    {ctl::kRecoveryMode, nullptr, 0, Role::Plain},
    {ctl::kDeviceDb, "Database version of the device", ctl::kLabelVersion, Role::Plain},
    {ctl::kFileDb, "Database version of the package", ctl::kLabelFileVersion, Role::Plain},
    {ctl::kLargeFont, nullptr, 0, Role::Hidden},
    {ctl::kEdition, nullptr, 0, Role::Plain},
};

inline const ControlName* Find(int id) {
    for (const auto& n : kNames) {
        if (n.id == id) {
            return &n;
        }
    }
    return nullptr;
}

} // namespace names
