#pragma once
// "Start Download" on one device from a console: the version read and the package's
// re-parse as the click does them, the engine on the command's line, and after a
// completed run the versions read again and checked against the package's.
#include "device/DeviceQueries.h"
#include "download/Download.h"
#include "download/PackageFile.h"
#include "serial/SerialLink.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kendral::station {

namespace dl = kendral::download;

// What the user chose for a run, the same for every device.
struct RunChoices {
    std::string file; // the package, as named
    bool recovery = false;
    bool log = false;
    bool dryRun = false;
};

// A part written whose version the device does not show after the download.
struct Mismatch {
    dl::Part part;
    std::string device;
    std::string package;
};

// What happened on one device.
struct DeviceDownload {
    std::string port;  // where the device answered; empty when it did not
    std::string model; // as the version read shows it
    std::string announcedOn;
    std::uint8_t packageModel = 255;        // the package's model code, 255 without one
    kendral::device::DeviceVersions before; // the version read before the download
    dl::DownloadOutcome outcome;
    std::vector<std::string> messages;                    // the window's message boxes, in order
    std::optional<kendral::device::DeviceVersions> after; // read again after completion
    std::vector<Mismatch> mismatches;

    // Every version asked after the download was read: a query that failed (the device
    // unplugged during the read) leaves nothing to compare the package's version with.
    bool ReadBack() const {
        if (!after || !after->connected) {
            return false;
        }
        for (const auto& r : {after->swv, after->vdf, after->vsf, after->vbd}) {
            if (r && *r != kendral::protocol::ExchangeResult::kOk) {
                return false;
            }
        }
        return true;
    }
    bool Verified() const { return ReadBack() && mismatches.empty(); }
};

// "Start Download" on `line`, whose port lister names the port(s) to use: the versions
// and the package as the click reads them, then the engine, then (after a completed
// run) the versions again and their check. `state` hears what the run is doing when it
// is not writing ("reading the versions"); `read` hears the first version read as soon
// as it has ended.
DeviceDownload
DownloadOn(kendral::SerialLink& line, const RunChoices& o, dl::DownloadEvents& events,
           std::stop_token stop, const dl::PackageBytes& bytes,
           const std::function<void(const std::string&)>& state = {},
           const std::function<void(const kendral::device::DeviceVersions&)>& read = {});

// The same for a device whose versions were read just before (`before`, on the port
// the line names as current): the package's re-parse, the engine and the check, without
// reading the versions first. `state` hears "reading the versions again".
DeviceDownload DownloadWith(kendral::SerialLink& line, const RunChoices& o,
                            dl::DownloadEvents& events, std::stop_token stop,
                            const dl::PackageBytes& bytes,
                            const kendral::device::DeviceVersions& before,
                            const std::function<void(const std::string&)>& state = {});

} // namespace kendral::station
