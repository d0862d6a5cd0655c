#pragma once
#include "device/DeviceQueries.h"
#include "download/Download.h"
#include "package/PackageCheck.h"

#include <map>
#include <string>
#include <vector>

namespace kendral::station {

// What a package inspection showed: the last text of each field of the "Download
// File" group and the message boxes, in order.
struct PackageShown {
    std::map<PackageField, std::string> texts;
    std::vector<std::string> messages;

    std::string Text(PackageField field) const;
};
PackageShown ShownOf(const PackageInspection& inspection);

// The download's input as "Start Download" gathers it: the package values of the
// re-parse and the device values of the version read, on a dialog that had read
// nothing before (what the console tool's each run is).
kendral::download::DownloadInput DownloadInputOf(const std::string& path,
                                                 const PackageInspection& package,
                                                 const kendral::device::DeviceVersions& device);

} // namespace kendral::station
