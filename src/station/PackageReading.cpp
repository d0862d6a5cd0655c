#include "station/PackageReading.h"

namespace kendral::station {

std::string PackageShown::Text(PackageField field) const {
    const auto it = texts.find(field);
    return it == texts.end() ? std::string() : it->second;
}

PackageShown ShownOf(const PackageInspection& inspection) {
    PackageShown shown;
    for (const InspectionShow& s : inspection.shown) {
        switch (s.kind) {
        case InspectionShow::Kind::Text:
            shown.texts[s.field] = s.text;
            break;
        case InspectionShow::Kind::NotCorrectNotice:
        case InspectionShow::Kind::SeekFailed:
            shown.messages.push_back(s.text);
            break;
        case InspectionShow::Kind::EnableStartDownload:
            break;
        }
    }
    return shown;
}

kendral::download::DownloadInput DownloadInputOf(const std::string& path,
                                                 const PackageInspection& package,
                                                 const kendral::device::DeviceVersions& device) {
    kendral::download::DownloadInput in;
    in.path = path;
    in.imagePackage =
        package.outcome != InspectionOutcome::NotOpened && package.values.imagePackage == 1;
    in.fileModel = package.fileModel.value_or(255);
    in.dbKind = package.dbKind.value_or(255);
    in.fileUiVersion = package.uiVersion.value_or("");
    in.fileDspVersion = package.dspVersion.value_or("");
    in.fileGpsVersion = package.gpsVersion.value_or("");
    in.fileSoundVersion = package.soundVersion.value_or("");
    in.fileDbVersion = package.dbVersion.value_or("");
    in.deviceModel = device.model;
    in.deviceUiVersion = device.ui.value_or("");
    in.deviceDspVersion = device.dsp.value_or("");
    in.deviceGpsVersion = device.gps.value_or("");
    return in;
}

} // namespace kendral::station
