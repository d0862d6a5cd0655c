/*
 * Holds the dialog's layout as constant tables and hands them out as read-only views. The window
 * walks the control table to create its widgets, turning dialog units into pixels at its own
 * scale, then uses the row table to bring fields onto the baseline of their label. The tables are
 * tied together by control identifiers, so a row takes effect only for controls that the first
 * table defines.
 */
#include "gui/Template102.h"

#include "app/ControlIds.h"

#include <array>

namespace ctl = kendral::app::ctl;

namespace kendral::gui::tpl {
namespace {

constexpr unsigned kVC = kVerticallyCentred;

// Pixels are x * unit / 4 and y * unit / 8: with a unit of 8 by 16 at scale 1, "Open" at 22,150
// lands at 44,300 and is 160 by 30. Moving an entry changes the tab order. The window's
// constructor relies on kOpen and kEdition being here.
constexpr std::array kControls{
    ControlDef{ctl::kOpen, Kind::PushButton, "Open", 22, 150, 80, 15, 0},
    ControlDef{ctl::kFileName, Kind::Edit, "", 109, 150, 119, 14, kBorder | kReadOnly},
    ControlDef{ctl::kStartDownload, Kind::PushButton, "Start Download", 22, 235, 80, 15, 0},
    ControlDef{ctl::kProgress, Kind::Progress, "Progress1", 22, 257, 205, 12, kSmooth | kBorder},
    ControlDef{ctl::kDeviceUi, Kind::Static, "", 141, 89, 25, 20, kVC},
    ControlDef{ctl::kDeviceGps, Kind::Static, "", 191, 89, 26, 20, kVC},
    ControlDef{ctl::kFileUi, Kind::Static, "", 141, 177, 22, 22, kVC},
    ControlDef{ctl::kClose, Kind::PushButton, "Close", 160, 294, 80, 15, 0},
    ControlDef{ctl::kDeviceDsp, Kind::Static, "", 166, 89, 24, 20, kVC},
    ControlDef{ctl::kGroupCurrentVersion, Kind::GroupBox, "Current Version", 11, 46, 229, 82, 0},
    ControlDef{ctl::kDeviceModel, Kind::Static, "", 67, 79, 51, 13, kVC},
    ControlDef{ctl::kFileModel, Kind::Static, "", 70, 167, 48, 15, kVC},
    ControlDef{ctl::kFileGps, Kind::Static, "", 191, 177, 26, 22, kVC},
    ControlDef{ctl::kFileDsp, Kind::Static, "", 166, 177, 25, 22, kVC},
    ControlDef{ctl::kGroupDownload, Kind::GroupBox, "", 11, 221, 229, 66, 0},
    ControlDef{ctl::kGroupConnection, Kind::GroupBox, "Connection Status", 11, 9, 229, 29, 0},
    ControlDef{ctl::kLabelModel, Kind::Static, "Model:", 22, 81, 44, 15, 0},
    ControlDef{ctl::kConnectionState, Kind::Static, "", 132, 19, 90, 14, kRightAligned},
    ControlDef{ctl::kLabelVersion, Kind::Static, "Version(ui.dsp.gps,db):", 22, 94, 116, 13, 0},
    ControlDef{ctl::kLabelFileModel, Kind::Static, "Model:", 22, 170, 43, 14, 0},
    ControlDef{ctl::kLabelFileVersion, Kind::Static, "Version(ui.dsp.gps,db):", 22, 183, 114, 17,
               0},
    ControlDef{ctl::kGroupDownloadFile, Kind::GroupBox, "Download File", 11, 135, 229, 82, 0},
    ControlDef{ctl::kReadVersion, Kind::PushButton, "Read Version", 22, 61, 80, 15, 0},
    ControlDef{ctl::kAutoConnect, Kind::CheckBox, "auto connect", 23, 22, 71, 10, 0},
    ControlDef{ctl::kStatus, Kind::Static, "", 103, 271, 121, 8, kRightAligned},
    ControlDef{ctl::kRecoveryMode, Kind::CheckBox, "Recovery Mode", 157, 237, 75, 9, 0},
    ControlDef{ctl::kDeviceDb, Kind::Static, "", 143, 102, 87, 23, kVC},
    ControlDef{ctl::kFileDb, Kind::Static, "", 141, 192, 87, 23, kVC},
    ControlDef{ctl::kLargeFont, Kind::Static, "", 128, 63, 100, 20, 0},
    ControlDef{ctl::kEdition, Kind::Static, "Sirra IL", 214, 2, 29, 8, 0},
};

// For the device version row, with both texts 8 units high, the label starts at 94 and the field
// at 89 with 12 units to spare, so the field's text moves 5/12 of the way down instead of half.
// The db fields are in no row and stay centred.
constexpr std::array kTextRows{
    TextRow{ctl::kLabelModel, {ctl::kDeviceModel, 0, 0}},
    TextRow{ctl::kLabelVersion, {ctl::kDeviceUi, ctl::kDeviceDsp, ctl::kDeviceGps}},
    TextRow{ctl::kLabelFileModel, {ctl::kFileModel, 0, 0}},
    TextRow{ctl::kLabelFileVersion, {ctl::kFileUi, ctl::kFileDsp, ctl::kFileGps}},
};

} // namespace

std::span<const TextRow> TextRows() {
    return kTextRows;
}

std::span<const ControlDef> Controls() {
    return kControls;
}

// A linear search; the pointer leads into the constant table and stays valid for the whole run.
const ControlDef* Find(int id) {
    for (const auto& c : kControls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace kendral::gui::tpl
