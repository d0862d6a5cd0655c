// "Completed" means that the device holds what the package says. Package bytes (a good
// package, cut at any offset, padded, empty, or random) meet the virtual device under
// fault rules through one of the faces (download, download --all, station, the dialog)
// on a line in virtual time. Holds: no crash, and wherever the face reports success
// (download and --all: exit 0; the station: updated or current; the dialog: "Download
// completed!"), every part of the package is on the device byte for byte as the
// package's readers find it, or was skipped because the device already had the
// package's version.
//
// The input: face, package form, cut or pad, device state, then fault rules (one byte
// each, up to eight), then the package's bytes for the random form.
#include "FuzzFile.h"
#include "VirtualLink.h"
#include "app/CFWUpdateManagerDlg.h"
#include "app/NullWindow.h"
#include "app/OpenPackage.h"
#include "cli/commands/Commands.h"
#include "cli/commands/WriteOptions.h"
#include "download/DownloadTexts.h"
#include "download/PackageFile.h"
#include "package/PackageBuilder.h"
#include "package/PackageReport.h"
#include "package/Scramblers.h"
#include "station/DeviceDownload.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using kendral::app::CFWUpdateManagerDlg;

namespace devsim = kendral::devsim;
namespace dl = kendral::download;
namespace cli = kendral::cli;

namespace {

enum class Face { kDownload, kDownloadAll, kStation, kDialog };

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return v;
}

// A Sirra Israel's package with every part, one to three units each.
const std::vector<std::uint8_t>& GoodPackage() {
    static const std::vector<std::uint8_t> bytes = [] {
        PackageParts parts;
        parts.ui = ImagePart{Pattern(700, 1), 11, 9, "", "DRSW"};
        parts.dsp = ImagePart{Pattern(300, 2), 21, 9, "", "DRSW"};
        parts.gps = ImagePart{Pattern(1100, 3), 31, 9, "", "DRSW"};
        parts.sound = SoundPart{Pattern(900, 4), 2};
        GpsDbPart db;
        db.data = Pattern(300, 5);
        db.kind = 2;
        db.stamp = 20250630;
        parts.gpsDb = db;
        const BuildResult built = BuildImagePackage(parts);
        if (!built.ok) {
            std::abort();
        }
        return built.bytes;
    }();
    return bytes;
}

// The fault rules a byte picks from: each step of each dialogue, each way to fail.
const std::vector<std::string>& Rules() {
    static const std::vector<std::string> rules = [] {
        std::vector<std::string> r;
        const char* steps[] = {
            "ui.syn",       "ui.answer",    "ui.rdy",     "ui.count",   "ui.ready",   "ui.number1",
            "ui.block0",    "ui.end",       "dsp.block0", "gps.count",  "gps.block1", "gps.end",
            "sound.answer", "sound.block0", "sound.end",  "db.word",    "db.stamp",   "db.count",
            "db.erase",     "db.eraseend",  "db.packet1", "db.end",     "swv.data",   "vdf.data",
            "vsf.data",     "vbd.data",     "vvr.data",   "swv.answer", "probe"};
        const char* actions[] = {"silent", "nak", "wrong", "short", "late", "hangup", "idle"};
        for (const char* step : steps) {
            for (const char* action : actions) {
                r.push_back(std::string(step) + ":" + action);
            }
        }
        return r;
    }();
    return rules;
}

// A window that keeps the message boxes.
class MessageWindow : public NullWindow {
  public:
    int MessageBox(const std::string& text, unsigned) override {
        messages.push_back(text);
        return kendral::app::mb::kIdOk;
    }
    std::vector<std::string> messages;
};

const char* Key(dl::Part part) {
    constexpr const char* kKeys[] = {"ui", "dsp", "gps", "sound", "db"};
    return kKeys[static_cast<std::size_t>(part)];
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& file, std::uint64_t at,
                                std::uint64_t n, std::uint8_t fill) {
    std::vector<std::uint8_t> out(n, fill);
    for (std::uint64_t i = 0; i < n && at + i < file.size(); ++i) {
        out[i] = file[at + i];
    }
    return out;
}

void Fail(const char* face, const std::string& what) {
    std::fprintf(stderr, "%s reported success, but %s\n", face, what.c_str());
    std::abort();
}

// What the device must hold after a success: each part of the package, as its readers
// find it, stored as it goes on the line, unless the device had its version already.
void CheckHolds(const char* face, const std::string& path, const std::vector<std::uint8_t>& file,
                const devsim::DeviceState& before, const devsim::DeviceControl& device) {
    const PackageReport r = InspectPackageFile(path);
    if (!r.opened || r.fileError) {
        Fail(face, "the package's readers find a file error");
    }
    const auto check = [&](dl::Part part, const std::vector<std::uint8_t>& expected, bool current) {
        const std::vector<std::uint8_t> stored = device.Stored(Key(part));
        if (stored.empty() && current) {
            return; // skipped: the device had it
        }
        if (stored != expected) {
            Fail(face, std::string("the device's ") + Key(part) +
                           (stored.empty() ? " was not written" : " is not the package's"));
        }
    };
    if (r.values.imagePackage) {
        const std::uint16_t versions[3] = {before.ui, before.dsp, before.gps};
        const dl::Part parts[3] = {dl::Part::kUi, dl::Part::kDsp, dl::Part::kGps};
        for (int i = 0; i < 3; ++i) {
            const ReportImage& img = r.images[i];
            if (!img.present) {
                continue;
            }
            check(parts[i], Slice(file, img.start, std::uint64_t{img.blocks} * 512, ' '),
                  img.trailer.version == versions[i]);
        }
        if (r.sound.present) {
            std::vector<std::uint8_t> blocks =
                Slice(file, r.sound.offset, std::uint64_t{r.sound.blocks} * 1024, 0);
            DescramblePackageBytes(blocks.data(), blocks.size());
            check(dl::Part::kSound, blocks, r.sound.version == before.sound);
        }
    }
    if (r.db.present) {
        // Each packet goes out descrambled with the DB descrambler of the DB's kind.
        std::vector<std::uint8_t> packets =
            Slice(file, r.db.bodyOffset, std::uint64_t{r.db.packets} * 128, 0);
        DescrambleDbBytes(packets.data(), packets.size(), r.db.trailer.kind);
        check(dl::Part::kGpsDb, packets, r.db.trailer.stamp == before.dbStamp);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const Face face = static_cast<Face>(data[0] % 4);
    const int form = data[1] % 5;
    const std::size_t amount = data[2] | (std::size_t{data[3]} << 8);
    const std::uint8_t flags = data[4];
    std::size_t pos = 5;
    std::vector<std::string> faults;
    while (pos < size && faults.size() < 8 && data[pos] != 0xFF) {
        faults.push_back(Rules()[data[pos] % Rules().size()]);
        ++pos;
    }
    ++pos;

    std::vector<std::uint8_t> file = GoodPackage();
    switch (form) {
    case 0:
        break;
    case 1:
        file.resize(amount % (file.size() + 1));
        break;
    case 2:
        file.resize(file.size() + amount % 2048, static_cast<std::uint8_t>(amount));
        break;
    case 3:
        file.clear();
        break;
    default:
        file.assign(data + std::min(pos, size), data + size);
        break;
    }

    // The device: the package's model, older versions; a flag bit gives it a part's
    // version already.
    devsim::VirtualDeviceOptions o;
    o.state.model = (flags & 0x40) ? 7 : 9;
    o.state.ui = (flags & 1) ? 11 : 5;
    o.state.dsp = (flags & 2) ? 21 : 6;
    o.state.gps = (flags & 4) ? 31 : 7;
    o.state.sound = (flags & 8) ? 2 : 1;
    o.state.dbStamp = (flags & 16) ? 20250630 : 20240101;
    o.faults = faults;
    devsim::VirtualLink link;
    devsim::DeviceControl* device = nullptr;
    try {
        device = &link.AddDevice(o);
    } catch (const std::invalid_argument&) {
        return 0; // a rule the device does not take for that dialogue
    }
    link.FreeIdlePauses();
    const devsim::DeviceState before = device->State();

    static FuzzFile fuzzFile;
    const std::string path = fuzzFile.Write(file.data(), file.size());
    const bool recovery = (flags & 0x80) != 0;

    const char* name = "";
    bool success = false;
    if (face == Face::kDialog) {
        name = "the dialog";
        MessageWindow window;
        CFWUpdateManagerDlg dlg(window);
        dlg.m_settingsDirectory = std::filesystem::temp_directory_path().string();
        dlg.SetLink(link);
        InspectPackage(dlg, path, InspectionRules::Open);
        dlg.m_filePath = path;
        dlg.ReadDeviceVersions();
        InspectPackage(dlg, path, InspectionRules::Reparse);
        window.messages.clear();
        dlg.m_bDownloading = 1;
        CFWUpdateManagerDlg::DownloadWorker(&dlg);
        success = !window.messages.empty() && window.messages.back() == dl::text::kCompleted;
        dlg.Shutdown();
    } else {
        // The console's faces refuse a file that holds no package before any port.
        if (cli::PackageRefusal(path)) {
            return 0;
        }
        cli::RunChoices choices;
        choices.file = path;
        choices.recovery = recovery;
        const dl::PackageBytes bytes =
            face == Face::kDownload ? nullptr : dl::ReadPackageBytes(path);
        dl::DownloadEvents none;
        const kendral::station::DeviceDownload d =
            kendral::station::DownloadOn(link, choices, none, {}, bytes);
        if (face == Face::kStation) {
            name = "the station";
            // Updated or current: completed, and checked where it was read again.
            success = d.outcome.Completed() && (!d.after || d.Verified());
        } else {
            name = face == Face::kDownload ? "download" : "download --all";
            success = cli::ExitCodeOf(d, false) == cli::kExitConnected;
        }
    }
    if (success) {
        CheckHolds(name, path, file, before, *device);
    }
    return 0;
}
