// Plays the device from the fuzzer's bytes against the version read and the download
// engine, on a line in virtual time: what the device sends and when it sends it. Holds:
// no crash, no sanitizer report, no run longer than the tool's time-outs allow, and a
// run that ends completed had every block of every part it wrote acknowledged, each
// acknowledged right after the package's bytes of that block went out.
//
// The input is a script of the device's replies (DeviceScript below). With
// KENDRAL_FUZZ_SEEDS=DIR set, the target first writes seeds into DIR: the replies of the
// virtual device under each of its fault rules, recorded on the same flow.
#include "FuzzFile.h"
#include "VirtualLink.h"
#include "device/DeviceQueries.h"
#include "download/Download.h"
#include "package/PackageBuilder.h"
#include "package/PackageCheck.h"
#include "protocol/Timing.h"
#include "protocol/Wire.h"
#include "serial/ForwardingLink.h"
#include "serial/PortLister.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devsim = kendral::devsim;

namespace {

namespace dl = kendral::download;
namespace protocol = kendral::protocol;

constexpr const char* kPort = "vtty0";

// ---- the script ----
//
// After one option byte, records: a head byte, a count byte, then the bytes.
//   head bit 7: anchored, the record waits for the tool's next open or write after the
//               record before it, and comes `delay` after that; else `delay` after the
//               record before it.
//   head bit 6: delay in steps of 50 ms, else of 2 ms; bits 0-5: the number of steps.
//   count bits 0-2: how many bytes follow (0-7); bit 7: the line hangs up instead (the
//               device is unplugged: the port no longer opens, reads and writes say
//               PORT_DEVICE_LEFT).
struct Record {
    bool anchored = false;
    std::uint32_t delayMs = 0;
    bool hangUp = false;
    std::vector<std::uint8_t> bytes;
};

std::uint8_t HeadOf(bool anchored, std::uint32_t delayMs) {
    std::uint8_t head = anchored ? 0x80 : 0;
    if (delayMs <= 2 * 63) {
        return head | static_cast<std::uint8_t>(delayMs / 2);
    }
    return head | 0x40 | static_cast<std::uint8_t>(std::min<std::uint32_t>(63, delayMs / 50));
}

class DeviceScript {
  public:
    DeviceScript(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::optional<Record> Next() {
        if (m_pos + 2 > m_size) {
            return std::nullopt;
        }
        const std::uint8_t head = m_data[m_pos++];
        const std::uint8_t count = m_data[m_pos++];
        Record r;
        r.anchored = (head & 0x80) != 0;
        r.delayMs = static_cast<std::uint32_t>(head & 0x3F) * ((head & 0x40) ? 50 : 2);
        r.hangUp = (count & 0x80) != 0;
        const std::size_t n = std::min<std::size_t>(count & 0x07, m_size - m_pos);
        r.bytes.assign(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return r;
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// ---- the line: the tool's side as a serial port, the device's as the script ----
//
// Driver time-outs as the real port's: a read of n bytes waits up to 10 * n + 50 ms
// for its first byte and ends 50 ms after a byte with none following.
class ScriptedLink : public kendral::SerialLink {
  public:
    explicit ScriptedLink(DeviceScript script) : m_script(std::move(script)) {
        SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{kPort}));
        Schedule(false);
    }

    int Open(const char* portName, std::uint32_t) override {
        Close();
        m_left = false;
        if (m_hungUp || portName == nullptr || std::string(portName) != kPort) {
            return PORT_NOT_OPEN;
        }
        m_open = true;
        Drop();
        Schedule(true);
        return PORT_OK;
    }
    void Close() override {
        m_open = false;
        Drop();
    }
    void CloseAndRestore() override { Close(); }
    bool IsOpen() const override { return m_open; }

    int ReadByte(std::uint8_t& b) override { return ReadBlock(&b, 1); }
    int ReadBlock(std::uint8_t* buf, int n) override {
        if (!m_open) {
            return PORT_NOT_OPEN;
        }
        if (n <= 0) {
            return PORT_READ_ERROR;
        }
        n = std::min(n, kMaxBlock);
        const std::uint64_t deadline = m_now + 10u * static_cast<std::uint32_t>(n) + 50u;
        if (m_hungUp) {
            m_left = true; // as the real port: the hang-up is said at once
            return PORT_DEVICE_LEFT;
        }
        if (m_in.empty() || m_in.front().due > deadline) {
            m_now = deadline;
            return PORT_READ_ERROR;
        }
        int got = 0;
        m_now = std::max(m_now, m_in.front().due);
        while (got < n && !m_in.empty() && m_in.front().due <= m_now) {
            buf[got++] = m_in.front().byte;
            m_in.pop_front();
        }
        while (got < n && !m_in.empty() && m_in.front().due <= std::min(m_now + 50, deadline)) {
            m_now = m_in.front().due;
            buf[got++] = m_in.front().byte;
            m_in.pop_front();
        }
        m_lastCount = got;
        return PORT_OK;
    }
    int LastReadCount() const override { return m_lastCount; }
    bool DeviceLeft() const override { return m_left; }

    int WriteByte(int value) override {
        const std::uint8_t b = static_cast<std::uint8_t>(value & 0xFF);
        const int r = WriteBlock(&b, 1);
        return r == 1 ? PORT_OK : r == PORT_DEVICE_LEFT ? r : PORT_WRITE_ERROR;
    }
    int WriteBlock(const std::uint8_t* buf, int n) override {
        if (!m_open) {
            return PORT_NOT_OPEN;
        }
        if (m_hungUp) {
            m_left = true;
            return PORT_DEVICE_LEFT;
        }
        if (n <= 0) {
            return PORT_WRITE_ERROR;
        }
        if (n >= 128) {
            m_lastBlock.assign(buf, buf + n);
        }
        Schedule(true);
        return n;
    }
    void Purge() override { Drop(); }

    std::uint32_t Tick() const override { return static_cast<std::uint32_t>(m_now); }
    void Pause(std::uint32_t ms) override { m_now += ms; }
    bool IdlePause(std::uint32_t ms, std::stop_token stop) override {
        m_now += ms;
        return !stop.stop_requested();
    }

    std::uint64_t Now() const { return m_now; }
    // The last data block, DB packet or sound block the tool wrote.
    const std::vector<std::uint8_t>& LastBlock() const { return m_lastBlock; }
    void ForgetLastBlock() { m_lastBlock.clear(); }

  private:
    struct Byte {
        std::uint64_t due;
        std::uint8_t byte;
    };

    // What has arrived by now is gone (a purge, or a port that was not open).
    void Drop() {
        while (!m_in.empty() && m_in.front().due <= m_now) {
            m_in.pop_front();
        }
    }
    // Puts the next records on the line: an anchored one when the tool has just acted,
    // and the unanchored ones that follow it.
    void Schedule(bool toolActed) {
        for (;;) {
            if (!m_next) {
                m_next = m_script.Next();
                if (!m_next) {
                    return;
                }
            }
            if (m_next->anchored && !toolActed) {
                return;
            }
            const std::uint64_t base = m_next->anchored ? m_now : m_lastDue;
            m_lastDue = base + m_next->delayMs;
            toolActed = false;
            if (m_next->hangUp) {
                // The line goes dead at once: a real port sees the hang-up when it comes.
                m_hungUp = true;
                m_in.clear();
            } else if (!m_hungUp) {
                for (const std::uint8_t b : m_next->bytes) {
                    m_in.push_back({m_lastDue, b});
                }
            }
            m_next.reset();
        }
    }

    DeviceScript m_script;
    std::optional<Record> m_next;
    std::deque<Byte> m_in;
    std::uint64_t m_now = 0;
    std::uint64_t m_lastDue = 0;
    bool m_open = false;
    bool m_hungUp = false;
    bool m_left = false; // a read or write since Open found the line hung up
    int m_lastCount = 0;
    std::vector<std::uint8_t> m_lastBlock;
};

// ---- the package and what a healthy device stores of it ----

struct Package {
    std::string path;
    PackageInspection inspection;
    // Each part as a healthy device stores it: every unit as it goes on the line.
    std::map<dl::Part, std::vector<std::uint8_t>> units;
};

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return v;
}

// The virtual device whose replies become the sample inputs: model 9 as in the
// package, every version lower than the package's.
devsim::DeviceState SeedState() {
    devsim::DeviceState s;
    s.model = 9;
    s.ui = 10;
    s.dsp = 20;
    s.gps = 30;
    s.dbStamp = 20240101;
    s.sound = 1;
    return s;
}

dl::DownloadInput InputFor(const Package& p, const kendral::device::DeviceVersions& device) {
    const PackageInspection& i = p.inspection;
    dl::DownloadInput in;
    in.path = p.path;
    in.imagePackage = i.outcome != InspectionOutcome::NotOpened && i.values.imagePackage == 1;
    in.fileModel = i.fileModel.value_or(255);
    in.dbKind = i.dbKind.value_or(255);
    in.fileUiVersion = i.uiVersion.value_or("");
    in.fileDspVersion = i.dspVersion.value_or("");
    in.fileGpsVersion = i.gpsVersion.value_or("");
    in.fileSoundVersion = i.soundVersion.value_or("");
    in.fileDbVersion = i.dbVersion.value_or("");
    in.deviceModel = device.model;
    in.deviceUiVersion = device.ui.value_or("");
    in.deviceDspVersion = device.dsp.value_or("");
    in.deviceGpsVersion = device.gps.value_or("");
    return in;
}

// The flow of "Start Download" on the console: the version read, then the engine.
dl::DownloadOutcome RunFlow(kendral::SerialLink& link, const Package& p, bool recovery,
                            dl::DownloadEvents& events) {
    const kendral::device::DeviceVersions v = kendral::device::ReadDeviceVersions(link);
    link.Close();
    dl::DownloadInput in = InputFor(p, v);
    in.recovery = [recovery] { return recovery; };
    std::stop_source stop;
    dl::DownloadOutcome out = dl::RunDownload(in, link, events, stop.get_token());
    link.Close();
    return out;
}

const char* PartKey(dl::Part part) {
    constexpr const char* kKeys[] = {"ui", "dsp", "gps", "sound", "db"};
    return kKeys[static_cast<std::size_t>(part)];
}

// An image package with every part, one or two units each, the model of SeedState.
Package& ThePackage() {
    static Package* package = [] {
        static FuzzFile file;
        PackageParts parts;
        parts.ui = ImagePart{Pattern(700, 1), 11, 9, "", "DRSW"};
        parts.dsp = ImagePart{Pattern(300, 2), 21, 0, "", "DRSW"};
        parts.gps = ImagePart{Pattern(512, 3), 31, 0, "", "DRSW"};
        parts.sound = SoundPart{Pattern(900, 4), 2};
        GpsDbPart db;
        db.data = Pattern(200, 5);
        db.kind = 2;
        db.stamp = 20250630;
        parts.gpsDb = db;
        const BuildResult built = BuildImagePackage(parts);
        if (!built.ok) {
            std::abort();
        }
        auto* p = new Package;
        p->path = file.Write(built.bytes.data(), built.bytes.size());
        p->inspection = InspectPackageIn(p->path, InspectionRules::Reparse);

        // A healthy device takes the whole package: what it stores is the reference.
        devsim::VirtualLink link;
        devsim::VirtualDeviceOptions o;
        o.state = SeedState();
        devsim::DeviceControl& device = link.AddDevice(o);
        dl::DownloadEvents none;
        if (!RunFlow(link, *p, true, none).Completed()) {
            std::abort();
        }
        for (std::size_t i = 0; i < dl::kPartCount; ++i) {
            const auto part = static_cast<dl::Part>(i);
            p->units[part] = device.Stored(PartKey(part));
        }
        return p;
    }();
    return *package;
}

// ---- the invariant ----

// Watches the events: each unit acknowledged must have gone out as the package has it.
class UnitCheck : public dl::DownloadEvents {
  public:
    UnitCheck(ScriptedLink& link, const Package& p) : m_link(link), m_package(p) {}

    void OnEvent(const dl::Event& e) override {
        switch (e.step) {
        case dl::Step::kPartStart:
            m_unitBytes[e.part] = e.unitBytes;
            m_link.ForgetLastBlock();
            break;
        case dl::Step::kUnitAcked: {
            const std::vector<std::uint8_t>& all = m_package.units.at(e.part);
            const std::size_t size = m_unitBytes[e.part];
            const std::size_t at = static_cast<std::size_t>(e.index) * size;
            const std::vector<std::uint8_t>& sent = m_link.LastBlock();
            if (size == 0 || at + size > all.size() || sent.size() != size ||
                !std::equal(sent.begin(), sent.end(), all.begin() + static_cast<long>(at))) {
                std::fprintf(stderr, "unit %u of %s acknowledged without the package's bytes\n",
                             e.index, PartKey(e.part));
                std::abort();
            }
            m_acked[e.part].insert(e.index);
            m_link.ForgetLastBlock();
            break;
        }
        default:
            break;
        }
    }

    void CheckCompleted(const dl::DownloadOutcome& out) const {
        for (std::size_t i = 0; i < dl::kPartCount; ++i) {
            const auto part = static_cast<dl::Part>(i);
            const dl::PartResult& r = out.parts[i];
            if (r.state != dl::PartState::kWritten) {
                continue;
            }
            const auto acked = m_acked.find(part);
            const std::size_t n = acked == m_acked.end() ? 0 : acked->second.size();
            const auto size = m_unitBytes.find(part);
            const std::size_t units = size == m_unitBytes.end() || size->second == 0
                                          ? 0
                                          : m_package.units.at(part).size() / size->second;
            if (r.units == 0 || n != r.units || r.unitsAcked != r.units || r.units != units) {
                std::fprintf(stderr, "completed, but %s has %zu of %u units acknowledged\n",
                             PartKey(part), n, r.units);
                std::abort();
            }
        }
    }

  private:
    ScriptedLink& m_link;
    const Package& m_package;
    std::map<dl::Part, std::uint32_t> m_unitBytes;
    std::map<dl::Part, std::set<std::uint32_t>> m_acked;
};

// The longest a run may take, from the tool's time-outs: each step's longest wait, each
// unit's attempts, the erase, and one driver read beyond each wait.
std::uint64_t TimeBound(const Package& p) {
    constexpr std::uint64_t kRead = 10 * kendral::SerialLink::kMaxBlock + 50;
    constexpr std::uint64_t kStep = 3000 + kRead; // the longest wait of any step
    std::uint64_t units = 0;
    for (const auto& [part, bytes] : p.units) {
        units += bytes.size() / 128 + 1;
    }
    const std::uint64_t versionRead = 2 * 5 * 2 * (200 + 3 * 60 + kRead); // 5 queries, retried
    const std::uint64_t perPart =
        100 + 3 * kRead + 20 * kStep + protocol::kDbWriteTimeouts.pauseBefore;
    return versionRead + dl::kPartCount * perPart + units * 2 * protocol::kMaxTries * kStep +
           protocol::kDbWriteTimeouts.eraseTotal + protocol::kDbWriteTimeouts.eraseByte + kStep;
}

// ---- seeds: the virtual device's replies under its fault rules ----

// Records what the device sent and when, as a script.
class RecordingLink : public kendral::ForwardingLink {
  public:
    explicit RecordingLink(kendral::SerialLink& inner) : ForwardingLink(inner) {}

    int Open(const char* portName, std::uint32_t baudRate) override {
        Acted();
        return ForwardingLink::Open(portName, baudRate);
    }
    int WriteByte(int value) override {
        Acted();
        return ForwardingLink::WriteByte(value);
    }
    int WriteBlock(const std::uint8_t* buf, int n) override {
        Acted();
        return ForwardingLink::WriteBlock(buf, n);
    }
    int ReadByte(std::uint8_t& b) override {
        const int r = ForwardingLink::ReadByte(b);
        if (r == PORT_OK) {
            Came(&b, 1);
        }
        return r;
    }
    int ReadBlock(std::uint8_t* buf, int n) override {
        const int r = ForwardingLink::ReadBlock(buf, n);
        if (r == PORT_OK) {
            Came(buf, std::max(1, std::min(n, LastReadCount())));
        }
        return r;
    }

    std::vector<std::uint8_t> script;

  private:
    void Acted() {
        if (!m_anchor) {
            m_anchor = Tick();
        }
    }
    void Came(const std::uint8_t* buf, int n) {
        const std::uint32_t now = Tick();
        for (int at = 0; at < n; at += 7) {
            const int count = std::min(7, n - at);
            const bool anchored = m_anchor.has_value();
            script.push_back(HeadOf(anchored, now - (anchored ? *m_anchor : m_last)));
            script.push_back(static_cast<std::uint8_t>(count));
            script.insert(script.end(), buf + at, buf + at + count);
            m_anchor.reset();
            m_last = now;
        }
    }

    std::optional<std::uint32_t> m_anchor;
    std::uint32_t m_last = 0;
};

void WriteSeeds(const std::string& dir) {
    const Package& p = ThePackage();
    std::vector<std::string> rules = {""};
    for (const char* query : {"swv", "vdf", "vsf", "vbd", "vvr"}) {
        for (const char* step : {"answer", "data", "dataack", "end"}) {
            for (const char* action : {"nak", "short", "silent", "wrong"}) {
                rules.push_back(std::string(query) + "." + step + ":" + action);
            }
        }
    }
    for (const char* part : {"ui", "dsp", "gps", "sound", "db"}) {
        for (const char* step : {"syn", "answer", "rdy", "count", "ready", "number", "block",
                                 "word", "stamp", "erase", "eraseend", "packet", "end"}) {
            for (const char* action : {"nak", "short", "silent", "wrong", "late", "idle", "hangup",
                                       "bytes=FFFFFDFF:5", "nak:5"}) {
                rules.push_back(std::string(part) + "." + step + ":" + action);
            }
        }
    }
    rules.push_back("probe:silent");
    int written = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        devsim::VirtualLink link;
        devsim::VirtualDeviceOptions o;
        o.state = SeedState();
        if (!rules[i].empty()) {
            o.faults = {rules[i]};
        }
        try {
            link.AddDevice(o);
        } catch (const std::invalid_argument&) {
            continue; // a step that this part's dialogue does not have
        }
        RecordingLink recording(link);
        dl::DownloadEvents none;
        RunFlow(recording, p, true, none);
        std::vector<std::uint8_t> seed = {1}; // recovery: every part is written
        seed.insert(seed.end(), recording.script.begin(), recording.script.end());
        std::ofstream out(dir + "/rule-" + std::to_string(i), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()),
                  static_cast<std::streamsize>(seed.size()));
        ++written;
    }
    std::fprintf(stderr, "fuzz_device_replies: %d seeds in %s\n", written, dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ThePackage();
    if (const char* dir = std::getenv("KENDRAL_FUZZ_SEEDS"); dir != nullptr && *dir != 0) {
        WriteSeeds(dir);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const Package& p = ThePackage();
    const bool recovery = (data[0] & 1) != 0;
    ScriptedLink link(DeviceScript(data + 1, size - 1));
    UnitCheck check(link, p);
    const dl::DownloadOutcome out = RunFlow(link, p, recovery, check);
    if (link.Now() > TimeBound(p)) {
        std::fprintf(stderr, "the run took %llu ms of line time, more than %llu\n",
                     static_cast<unsigned long long>(link.Now()),
                     static_cast<unsigned long long>(TimeBound(p)));
        std::abort();
    }
    if (out.Completed()) {
        check.CheckCompleted(out);
    }
    return 0;
}
