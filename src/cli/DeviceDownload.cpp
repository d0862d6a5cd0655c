#include "cli/DeviceDownload.h"

#include "cli/PackageReading.h"
#include "protocol/ModelTable.h"

#include <filesystem>

namespace kendral::cli {

namespace {

using dl::Part;
using dl::PartState;

// Compares the versions read after a completed download with the package's, for each
// part written that the version read shows: the images' versions and, on a model whose
// database stamp is shown, the stamp as displayed.
std::vector<Mismatch> CheckVersions(const kendral::device::DeviceVersions& device,
                                    const PackageInspection& package, const PackageShown& shown,
                                    const dl::DownloadOutcome& outcome) {
    // The stamp as shown, without the comma that joins it to the versions.
    const auto stamp = [&](const std::string& text) {
        if (device.model == kendral::protocol::models::kUnknown) {
            return std::string(); // a model code the tool does not know shows no stamp
        }
        return !text.empty() && text.front() == ',' ? text.substr(1) : text;
    };
    const struct {
        Part part;
        std::string device;
        std::string package;
    } checks[] = {
        {Part::kUi, device.ui.value_or(""), package.uiVersion.value_or("")},
        {Part::kDsp, device.dsp.value_or(""), package.dspVersion.value_or("")},
        {Part::kGps, device.gps.value_or(""), package.gpsVersion.value_or("")},
        {Part::kGpsDb, stamp(device.dbText), stamp(shown.Text(PackageField::Db))},
    };
    std::vector<Mismatch> mismatches;
    for (const auto& c : checks) {
        if (outcome.Of(c.part).state == PartState::kWritten && c.device != c.package) {
            mismatches.push_back({c.part, c.device, c.package});
        }
    }
    return mismatches;
}

} // namespace

DeviceDownload DownloadOn(kendral::SerialLink& line, const RunChoices& o,
                          dl::DownloadEvents& events, std::stop_token stop,
                          const dl::PackageBytes& bytes,
                          const std::function<void(const std::string&)>& state,
                          const std::function<void(const kendral::device::DeviceVersions&)>& read) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(o.file, ec);
    const std::string path = ec ? o.file : absolute.string();

    DeviceDownload d;
    // The versions read, the parts written and the versions read again are of one
    // device: the one that answered first.
    const kendral::FollowedDevice follow(line);
    if (state) {
        state("reading the versions");
    }
    d.before = kendral::device::ReadDeviceVersions(line);
    if (read) {
        read(d.before);
    }
    const PackageInspection package = InspectPackageIn(path, InspectionRules::Reparse);
    const PackageShown shown = ShownOf(package);
    d.port = d.before.connected ? line.m_currentPort : std::string();
    d.announcedOn = line.m_currentPort;
    d.model = d.before.modelText;
    d.packageModel = package.fileModel.value_or(255);

    dl::DownloadInput input = DownloadInputOf(path, package, d.before);
    input.recovery = [recovery = o.recovery] { return recovery; };
    input.log = o.log;
    input.dryRun = o.dryRun;
    input.packageBytes = bytes;
    d.outcome = dl::RunDownload(input, line, events, stop);
    line.Close();
    d.messages = shown.messages;
    if (!o.dryRun) {
        d.messages.emplace_back(dl::MessageOf(d.outcome.end));
    }
    if (d.outcome.Completed() && !o.dryRun && !stop.stop_requested()) {
        // The versions again, as the window reads them after "Download completed!".
        if (state) {
            state("reading the versions again");
        }
        d.after = kendral::device::ReadDeviceVersions(line);
        if (d.ReadBack()) {
            d.mismatches = CheckVersions(*d.after, package, shown, d.outcome);
        }
    }
    return d;
}

} // namespace kendral::cli
