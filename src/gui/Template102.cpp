#include "gui/Template102.h"

#include "app/ControlIds.h"

#include <array>

namespace tpl {
namespace {

constexpr unsigned kVC = kVerticallyCentred;

constexpr std::array kControls{
    ControlSpec{ctl::kOpen, Kind::PushButton, "Open", 22, 150, 80, 15, 0},
    ControlSpec{ctl::kFileName, Kind::Edit, "", 109, 150, 119, 14, kBorder | kReadOnly},
    ControlSpec{ctl::kStartDownload, Kind::PushButton, "Start Download", 22, 235, 80, 15, 0},
    ControlSpec{ctl::kProgress, Kind::Progress, "Progress1", 22, 257, 205, 12, kSmooth | kBorder},
    ControlSpec{ctl::kDeviceUi, Kind::Static, "", 141, 89, 25, 20, kVC},
    ControlSpec{ctl::kDeviceGps, Kind::Static, "", 191, 89, 26, 20, kVC},
    ControlSpec{ctl::kFileUi, Kind::Static, "", 141, 177, 22, 22, kVC},
    ControlSpec{ctl::kClose, Kind::PushButton, "Close", 160, 294, 80, 15, 0},
    ControlSpec{ctl::kDeviceDsp, Kind::Static, "", 166, 89, 24, 20, kVC},
    ControlSpec{ctl::kGroupCurrentVersion, Kind::GroupBox, "Current Version", 11, 46, 229, 82, 0},
    ControlSpec{ctl::kDeviceModel, Kind::Static, "", 67, 79, 51, 13, kVC},
    ControlSpec{ctl::kFileModel, Kind::Static, "", 70, 167, 48, 15, kVC},
    ControlSpec{ctl::kFileGps, Kind::Static, "", 191, 177, 26, 22, kVC},
    ControlSpec{ctl::kFileDsp, Kind::Static, "", 166, 177, 25, 22, kVC},
    ControlSpec{ctl::kGroupDownload, Kind::GroupBox, "", 11, 221, 229, 66, 0},
    ControlSpec{ctl::kGroupConnection, Kind::GroupBox, "Connection Status", 11, 9, 229, 29, 0},
    ControlSpec{ctl::kLabelModel, Kind::Static, "Model:", 22, 81, 44, 15, 0},
    ControlSpec{ctl::kConnectionState, Kind::Static, "", 132, 19, 90, 14, kRightAligned},
    ControlSpec{ctl::kLabelVersion, Kind::Static, "Version(ui.dsp.gps,db):", 22, 94, 116, 13, 0},
    ControlSpec{ctl::kLabelFileModel, Kind::Static, "Model:", 22, 170, 43, 14, 0},
    ControlSpec{ctl::kLabelFileVersion, Kind::Static, "Version(ui.dsp.gps,db):", 22, 183, 114, 17,
                0},
    ControlSpec{ctl::kGroupDownloadFile, Kind::GroupBox, "Download File", 11, 135, 229, 82, 0},
    ControlSpec{ctl::kReadVersion, Kind::PushButton, "Read Version", 22, 61, 80, 15, 0},
    ControlSpec{ctl::kAutoConnect, Kind::CheckBox, "auto connect", 23, 22, 71, 10, 0},
    ControlSpec{ctl::kStatus, Kind::Static, "", 103, 271, 121, 8, kRightAligned},
    ControlSpec{ctl::kRecoveryMode, Kind::CheckBox, "Recovery Mode", 157, 237, 75, 9, 0},
    ControlSpec{ctl::kDeviceDb, Kind::Static, "", 143, 102, 87, 23, kVC},
    ControlSpec{ctl::kFileDb, Kind::Static, "", 141, 192, 87, 23, kVC},
    ControlSpec{ctl::kLargeFont, Kind::Static, "", 128, 63, 100, 20, 0},
    ControlSpec{ctl::kEdition, Kind::Static, "Sirra IL", 214, 2, 29, 8, 0},
};

} // namespace

std::span<const ControlSpec> Controls() {
    return kControls;
}

const ControlSpec* Find(int id) {
    for (const auto& c : kControls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace tpl
