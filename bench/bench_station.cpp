// The service bench (kendral-cli station) with virtual devices that are plugged in and
// unplugged:
//  - throughput: 8 paced devices (the device takes and sends every byte at the line
//    rate) plugged in one after the other, 1.5 s apart, each updated with a small
//    package of every part. For each: the time of its run (the version read, the
//    write, the version read after writing) against the floor the protocol sets for
//    those dialogues (goal: at most 1.05), and the time from its plug (its first probe
//    byte) to its first answered query, "SWV" (goal: under 1 s).
//  - soak: 200 plug - update - unplug cycles on 4 ports, each device a process of its
//    own (kendral-devsim). The bench's open file descriptors and resident memory after
//    the first 10 cycles and at the end (goal: equal), beside the heap in use (what the
//    program holds, without the pages the allocator keeps), and the cycles that failed
//    (goal: none).
// The station runs in this process. The benchmark prints; it asserts nothing but that
// every run completed.
//
// Usage: bench_station [throughput [DEVICES]|soak [CYCLES]]...  (default: both; the throughput
// takes about 40 s, the soak about 4 minutes).
// Environment: KENDRAL_DEVSIM names the kendral-devsim program (default: next to this
// program's build tree).
#include "BenchSupport.h"
#include "VirtualDevice.h"
#include "device/ConnectionWatch.h"
#include "serial/PortLister.h"
#include "station/Station.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace devsim = kendral::devsim;
namespace st = kendral::station;

namespace {

using namespace kendral::bench;
using namespace std::chrono_literals;

// What the station tells: each device dealt with, and each one that left.
class Observed : public st::StationEvents {
  public:
    // `keep`: the record itself is kept (else only counted, with the failures, so that
    // a long run holds no more memory at its end than at its start).
    explicit Observed(bool keep) : m_keep(keep) {}

    void OnPort(std::size_t line, const std::string& port, const st::PortInfo&) override {
        std::lock_guard lock(m_lock);
        m_ports.resize(std::max(m_ports.size(), line + 1));
        m_ports[line] = port;
    }
    void OnFinished(std::size_t, const st::StationRecord& r, const st::StationTotals&) override {
        std::lock_guard lock(m_lock);
        ++m_counts[r.port];
        if (m_keep || r.result != st::StationResult::kUpdated) {
            m_records[r.port].push_back(r);
        }
        m_changed.notify_all();
    }
    void OnUnplugged(std::size_t line) override {
        std::lock_guard lock(m_lock);
        ++m_unplugged[m_ports[line]];
        m_changed.notify_all();
    }

    // Waits until `done` holds (checked at each change); false after `bound`.
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, bound, done);
    }

    // With the lock held (inside WaitFor's predicate).
    std::size_t Records(const std::string& port) const {
        const auto it = m_counts.find(port);
        return it == m_counts.end() ? 0 : it->second;
    }
    int Unplugged(const std::string& port) const {
        const auto it = m_unplugged.find(port);
        return it == m_unplugged.end() ? 0 : it->second;
    }

    std::vector<st::StationRecord> All() {
        std::lock_guard lock(m_lock);
        std::vector<st::StationRecord> all;
        for (const auto& [port, records] : m_records) {
            all.insert(all.end(), records.begin(), records.end());
        }
        return all;
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_ports; // by line
    std::condition_variable m_changed;
    const bool m_keep;
    std::map<std::string, std::size_t> m_counts;
    std::map<std::string, std::vector<st::StationRecord>> m_records;
    std::map<std::string, int> m_unplugged;
};

// Writes a package to a temporary file; returns its path.
std::string WritePackage(const BuildResult& built, const char* name) {
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(built.bytes.data()),
              static_cast<std::streamsize>(built.bytes.size()));
    return path.string();
}

st::Bench BenchOf(const std::string& package) {
    std::string refusal;
    std::optional<st::Bench> bench = st::Bench::Open({package}, refusal);
    if (!bench) {
        std::fprintf(stderr, "bench_station: %s\n", refusal.c_str());
        std::exit(1);
    }
    return std::move(*bench);
}

// A station on `ports` in a thread of its own, stopped and joined at the end.
class StationRun {
  public:
    StationRun(const std::string& package, std::vector<std::string> ports, Observed& observed)
        : m_station(BenchOf(package), st::RunChoices{package, false, false, false},
                    std::make_shared<FixedPortLister>(std::move(ports)), observed),
          m_thread([this] { m_station.Run(m_watch.get_token(), m_write.get_token()); }) {}
    ~StationRun() {
        m_watch.request_stop();
        m_thread.join();
    }

  private:
    st::Station m_station;
    std::stop_source m_watch;
    std::stop_source m_write;
    std::thread m_thread;
};

constexpr std::size_t kUi = 16 * kKiB;
constexpr std::size_t kDsp = 8 * kKiB;
constexpr std::size_t kGps = 16 * kKiB;
constexpr std::size_t kSound = 8 * kKiB;
constexpr std::size_t kDb = 16 * kKiB;

// The dialogues of one device's run: the version read ("SWV", "VDF", "VSF", "VBD"),
// the write of every part, the version read again.
double RunFloorSeconds() {
    Floor floor;
    const auto versionRead = [&floor] {
        floor.Query(2);
        floor.Query(2);
        floor.Query(2);
        floor.Query(4);
    };
    versionRead();
    floor.Image(kUi / 512 + 1, false);
    floor.Image(kDsp / 512 + 1, false);
    floor.Image(kGps / 512 + 1, true);
    floor.Query(2); // the sound data version
    floor.Sound((kSound + 12 + 1023) / 1024);
    floor.Query(4); // the DB stamp
    floor.Db(kDb / 128);
    versionRead();
    return floor.Seconds();
}

bool Throughput(int kDevices) {
    constexpr auto kStagger = 1500ms;
    const BuildResult built = ReferencePackage({kUi, kDsp, kGps, kSound, kDb});
    if (!built.ok) {
        std::fprintf(stderr, "bench_station: cannot build the package: %s\n", built.error.c_str());
        return false;
    }
    const std::string package = WritePackage(built, "kendral-bench-station.bin");
    std::vector<std::unique_ptr<devsim::VirtualDevice>> devices;
    std::vector<std::string> ports;
    for (int i = 0; i < kDevices; ++i) {
        devsim::VirtualDeviceOptions o;
        o.state.model = 9;
        o.state.ui = o.state.dsp = o.state.gps = 1;
        o.state.sound = 1;
        o.state.dbStamp = 20240115;
        o.pace = true;
        o.eraseBusyBytes = kEraseBusyBytes;
        o.eraseIntervalMs = kEraseIntervalMs;
        devices.push_back(std::make_unique<devsim::VirtualDevice>(o));
        devices.back()->Unplug();
        for (const char* part : {"ui", "dsp", "gps", "sound"}) {
            devices.back()->SetVersionOnWrite(part, 2);
        }
        ports.push_back(devices.back()->PortName());
    }
    const double floorSeconds = RunFloorSeconds();
    std::printf("bench_station throughput: %d paced devices plugged in %.1f s apart; UI %zu KiB, "
                "DSP %zu KiB, GPS %zu KiB, sound %zu KiB, GPS DB %zu KiB each\n",
                kDevices, std::chrono::duration<double>(kStagger).count(), kUi / kKiB, kDsp / kKiB,
                kGps / kKiB, kSound / kKiB, kDb / kKiB);
    std::printf("  floor of one run  %.2f s (version read, every part, version read)\n",
                floorSeconds);
    std::fflush(stdout);

    Observed observed(true);
    std::vector<double> toQuery(kDevices, -1);
    {
        StationRun station(package, ports, observed);
        std::this_thread::sleep_for(1s); // the station has its lines
        std::vector<std::thread> plugs;
        for (int i = 0; i < kDevices; ++i) {
            plugs.emplace_back([&, i] {
                std::this_thread::sleep_for(kStagger * i);
                const auto plugged = Clock::now();
                devices[i]->PlugIn(); // it probes at once
                if (devices[i]->WaitServed("SWV", 1, 30s)) {
                    toQuery[i] = std::chrono::duration<double>(Clock::now() - plugged).count();
                }
            });
        }
        for (std::thread& t : plugs) {
            t.join();
        }
        observed.WaitFor(
            [&] {
                return std::all_of(ports.begin(), ports.end(),
                                   [&](const auto& p) { return observed.Records(p) > 0; });
            },
            300s);
    }
    if (std::getenv("KENDRAL_BENCH_KEEP") == nullptr) {
        std::filesystem::remove(package);
    }

    const std::vector<st::StationRecord> records = observed.All();
    std::printf("  %-10s %9s %8s %12s  %s\n", "port", "run", "ratio", "plug->SWV", "result");
    double worstRatio = 0;
    double worstQuery = 0;
    bool allUpdated = static_cast<int>(records.size()) == kDevices;
    for (int i = 0; i < kDevices; ++i) {
        const auto r = std::find_if(records.begin(), records.end(),
                                    [&](const auto& x) { return x.port == ports[i]; });
        if (r == records.end()) {
            std::printf("  %-10s (not dealt with)\n", ports[i].c_str());
            allUpdated = false;
            continue;
        }
        const double ratio = r->seconds / floorSeconds;
        worstRatio = std::max(worstRatio, ratio);
        worstQuery = std::max(worstQuery, toQuery[i]);
        std::printf("  %-10s %7.2f s %8.3f %10.3f s  %s%s\n", ports[i].c_str(), r->seconds, ratio,
                    toQuery[i], st::StationResultName(r->result),
                    r->sentence.empty() ? "" : (": " + r->sentence).c_str());
        allUpdated = allUpdated && r->result == st::StationResult::kUpdated;
    }
    std::printf("  worst ratio       %.3f (goal: at most 1.05)\n", worstRatio);
    std::printf("  worst plug->SWV   %.3f s (goal: under 1 s)\n", worstQuery);
    std::fflush(stdout);
    return allUpdated;
}

// The open file descriptors but those on the watched ports, which each port's watcher
// holds open for a moment in each of its passes.
int OpenFds(const std::vector<std::string>& ports) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (std::find_if(ports.begin(), ports.end(), [&](const std::string& p) {
                return target == "/dev/" + p;
            }) == ports.end()) {
            ++n;
        }
    }
    return n - 1; // the iterator's own
}

// The heap's bytes in use, in KiB: what the program holds, without the pages the
// allocator keeps for reuse (which the resident memory counts).
double HeapKiB() {
    return static_cast<double>(mallinfo2().uordblks) / 1024.0;
}

double RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atof(line.c_str() + 6);
        }
    }
    return 0;
}

bool Soak(int cycles) {
    constexpr int kPorts = 4;
    constexpr int kEarly = 10;
    PackageParts parts;
    parts.ui = ImagePart{Pattern(4 * kKiB, 1), 2, 9, "", "DRSW"};
    const BuildResult built = BuildImagePackage(parts);
    if (!built.ok) {
        std::fprintf(stderr, "bench_station: cannot build the package: %s\n", built.error.c_str());
        return false;
    }
    const std::string package = WritePackage(built, "kendral-bench-soak.bin");
    std::vector<std::unique_ptr<Devsim>> devices;
    std::vector<std::string> ports;
    for (int i = 0; i < kPorts; ++i) {
        devices.push_back(std::make_unique<Devsim>());
        if (!devices.back()->Start(DevsimProgram(), {"--after", "ui=2"}, true)) {
            std::fprintf(stderr, "bench_station: cannot start %s (set KENDRAL_DEVSIM)\n",
                         DevsimProgram().c_str());
            return false;
        }
        devices.back()->Command("unplug");
        ports.push_back(devices.back()->port);
    }
    std::printf("bench_station soak: %d plug - update - unplug cycles on %d ports (UI %zu KiB, "
                "devices unpaced, each a process)\n",
                cycles, kPorts, 4 * kKiB / kKiB);
    std::fflush(stdout);

    Observed observed(false);
    std::mutex countLock;
    int done = 0;
    int failed = 0;
    int earlyFds = 0;
    double earlyRss = 0;
    double earlyHeap = 0;
    int endFds = 0;
    double endRss = 0;
    double endHeap = 0;
    const auto start = Clock::now();
    {
        StationRun station(package, ports, observed);
        std::vector<std::thread> benches;
        for (int p = 0; p < kPorts; ++p) {
            benches.emplace_back([&, p] {
                Devsim& d = *devices[p];
                for (int c = p; c < cycles; c += kPorts) {
                    d.Command("set ui 1");
                    const std::size_t before = [&] {
                        std::size_t n = 0;
                        observed.WaitFor([&] {
                            n = observed.Records(ports[p]);
                            return true;
                        });
                        return n;
                    }();
                    const int unpluggedBefore = [&] {
                        int n = 0;
                        observed.WaitFor([&] {
                            n = observed.Unplugged(ports[p]);
                            return true;
                        });
                        return n;
                    }();
                    d.Command("plug");
                    const bool dealt =
                        observed.WaitFor([&] { return observed.Records(ports[p]) > before; });
                    d.Command("unplug");
                    const bool left = observed.WaitFor(
                        [&] { return observed.Unplugged(ports[p]) > unpluggedBefore; });
                    std::lock_guard lock(countLock);
                    ++done;
                    if (!dealt || !left) {
                        ++failed;
                    }
                    if (done == kEarly) {
                        earlyFds = OpenFds(ports);
                        earlyRss = RssKiB();
                        earlyHeap = HeapKiB();
                    }
                }
            });
        }
        for (std::thread& t : benches) {
            t.join();
        }
        endFds = OpenFds(ports);
        endRss = RssKiB();
        endHeap = HeapKiB();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove(package);
    for (const st::StationRecord& r : observed.All()) {
        if (r.result != st::StationResult::kUpdated) {
            ++failed;
            std::printf("  %s: %s %s\n", r.port.c_str(), st::StationResultName(r.result),
                        r.sentence.c_str());
        }
    }
    std::printf("  cycles            %d in %.1f s, %d failed (goal: none)\n", done, seconds,
                failed);
    std::printf("  open fds          %d after %d cycles, %d at the end, the ports aside (goal: "
                "equal)\n",
                earlyFds, kEarly, endFds);
    std::printf("  resident memory   %.0f KiB after %d cycles, %.0f KiB at the end, %+.0f KiB "
                "(goal: equal)\n",
                earlyRss, kEarly, endRss, endRss - earlyRss);
    std::printf("  heap in use       %.0f KiB after %d cycles, %.0f KiB at the end, %+.0f KiB\n",
                earlyHeap, kEarly, endHeap, endHeap - earlyHeap);
    std::fflush(stdout);
    return failed == 0 && done == cycles;
}

} // namespace

int main(int argc, char** argv) {
    bool throughput = argc == 1;
    bool soak = argc == 1;
    int devices = 8;
    int cycles = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "throughput") {
            throughput = true;
            if (i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
                devices = std::atoi(argv[++i]);
            }
        } else if (a == "soak") {
            soak = true;
            if (i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
                cycles = std::atoi(argv[++i]);
            }
        } else {
            std::fprintf(stderr, "usage: bench_station [throughput [DEVICES]|soak [CYCLES]]...\n");
            return 2;
        }
    }
    bool ok = true;
    if (throughput) {
        ok = Throughput(devices) && ok;
    }
    if (soak) {
        ok = Soak(cycles) && ok;
    }
    return ok ? 0 : 1;
}
