// The service bench (the station engine under kendral-cli station and the bench
// window) with virtual devices that are plugged in and unplugged:
//  - throughput: 24 (and 32) paced devices (the device takes and sends every byte at
//    the line rate) of three models, plugged in 0.25 s apart, each updated with the
//    package of its model (every part, sizes of its own). For each: the time of its
//    run (the version read, the write, the version read after writing) against the
//    floor the protocol sets for its dialogues (goal: at most 1.05), and the time from
//    its plug (its first probe byte) to its first answered query, "SWV" (goal: under
//    1 s). Then what the bench costs: the CPU time of the station's threads per
//    device, its threads, descriptors and heap at the most.
//  - soak: 200 plug - update - unplug cycles on 4 ports, each device a process of its
//    own (kendral-devsim). The bench's open file descriptors and resident memory after
//    the first 10 cycles and at the end (goal: equal), beside the heap in use (what the
//    program holds, without the pages the allocator keeps), and the cycles that failed
//    (goal: none).
// The station runs in this process. The benchmark prints; it asserts nothing but that
// every run completed.
//
// Usage: bench_station [throughput [DEVICES]|soak [CYCLES]]...  (default: throughput 24,
// throughput 32 and the soak; the throughputs take about 20 s each, the soak about 4
// minutes).
// Environment: KENDRAL_DEVSIM names the kendral-devsim program (default: next to this
// program's build tree).
#include "BenchHelp.h"
#include "BenchSupport.h"
#include "VirtualDevice.h"
#include "device/ConnectionWatch.h"
#include "serial/PortLister.h"
#include "station/Station.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>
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

st::Bench BenchOf(const std::vector<std::string>& packages) {
    std::string refusal;
    std::optional<st::Bench> bench = st::Bench::Open(packages, refusal);
    if (!bench) {
        std::fprintf(stderr, "bench_station: %s\n", refusal.c_str());
        std::exit(1);
    }
    return std::move(*bench);
}

// A station on `ports` in a thread of its own, stopped and joined at the end.
class StationRun {
  public:
    StationRun(const std::vector<std::string>& packages, std::vector<std::string> ports,
               Observed& observed)
        : m_station(BenchOf(packages), st::RunChoices{packages.front(), false, false, false},
                    std::make_shared<FixedPortLister>(std::move(ports)), observed),
          m_thread([this] {
              ::pthread_setname_np(::pthread_self(), "station");
              m_station.Run(m_watch.get_token(), m_write.get_token());
          }) {}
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

// The models of the throughput bench, one image package each, of sizes of its own (so
// that each device has a wire floor of its own); the Sirra Israel's with a GPS
// database, the only kind the download writes ("IRDB").
struct BenchModel {
    std::uint8_t model;
    std::uint8_t dbKind; // of its GPS database, when it has one
    PackageSizes sizes;
};
constexpr BenchModel kModels[] = {
    {9, 2, {16 * kKiB, 8 * kKiB, 16 * kKiB, 8 * kKiB, 16 * kKiB}},
    {7, 0, {24 * kKiB, 8 * kKiB, 8 * kKiB, 8 * kKiB, 0}},
    {3, 0, {8 * kKiB, 16 * kKiB, 24 * kKiB, 16 * kKiB, 0}},
};

BuildResult ModelPackage(const BenchModel& m) {
    PackageParts parts;
    parts.ui = ImagePart{Pattern(m.sizes.ui, 1), 2, m.model, "", "DRSW"};
    parts.dsp = ImagePart{Pattern(m.sizes.dsp, 2), 2, m.model, "", "DRSW"};
    parts.gps = ImagePart{Pattern(m.sizes.gps, 3), 2, m.model, "", "DRSW"};
    parts.sound = SoundPart{Pattern(m.sizes.sound, 4), 2, true};
    if (m.sizes.db != 0) {
        GpsDbPart db;
        db.data = Pattern(m.sizes.db, 5);
        db.kind = m.dbKind;
        db.stamp = 20250301;
        db.controlWord = 0x1234;
        parts.gpsDb = db;
    }
    return BuildImagePackage(parts);
}

// The dialogues of one device's run: the version read ("SWV", "VDF", "VSF", "VBD"),
// the write of every part, the version read again.
double RunFloorSeconds(const PackageSizes& sizes) {
    Floor floor;
    const auto versionRead = [&floor] {
        floor.Query(2);
        floor.Query(2);
        floor.Query(2);
        floor.Query(4);
    };
    versionRead();
    floor.Image(sizes.ui / 512 + 1, false);
    floor.Image(sizes.dsp / 512 + 1, false);
    floor.Image(sizes.gps / 512 + 1, true);
    floor.Query(2); // the sound data version
    floor.Sound((sizes.sound + 12 + 1023) / 1024);
    if (sizes.db != 0) {
        floor.Query(4); // the DB stamp
        floor.Db(sizes.db / 128);
    }
    versionRead();
    return floor.Seconds();
}

// What the station costs while it runs, sampled: its threads (named "station"), the
// process's descriptors, and the heap in use.
class CostSampler {
  public:
    CostSampler() : m_baseFds(CountFds()), m_baseHeap(HeapKiB()) {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_lock);
            while (!m_changed.wait_for(lock, 50ms, [this] { return m_stop; })) {
                lock.unlock();
                Sample();
                lock.lock();
            }
        });
    }
    ~CostSampler() { Stop(); }
    void Stop() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // The CPU time of the station's threads so far, in seconds (while they run).
    static double StationCpuSeconds() {
        double ticks = 0;
        ForStationThreads([&](const std::string& stat) {
            // The fields after the name: state is 3rd, utime 14th, stime 15th.
            std::istringstream rest(stat.substr(stat.rfind(')') + 2));
            std::string field;
            for (int i = 3; i <= 15 && rest >> field; ++i) {
                if (i >= 14) {
                    ticks += std::atof(field.c_str());
                }
            }
        });
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    void Sample() {
        int threads = 0;
        ForStationThreads([&](const std::string&) { ++threads; });
        const Fds now = CountFds();
        const int fds = now.all - m_baseFds.all;
        const int portFds = now.ports - m_baseFds.ports;
        const double heap = HeapKiB() - m_baseHeap;
        std::lock_guard lock(m_lock);
        m_threads = std::max(m_threads, threads);
        m_fds = std::max(m_fds, fds);
        m_portFds = std::max(m_portFds, portFds);
        m_heap = std::max(m_heap, heap);
    }
    int PeakThreads() const { return m_threads; }
    int PeakFds() const { return m_fds; }
    int PeakPortFds() const { return m_portFds; }
    double PeakHeapKiB() const { return m_heap; }

  private:
    // The descriptors but those of the virtual devices (each holds the master of its
    // pseudo-terminal and one descriptor of its far end): all of them, and those of the
    // ports (the far ends the station opens).
    struct Fds {
        int all = 0;
        int ports = 0;
    };
    static Fds CountFds() {
        int pts = 0;
        int masters = 0;
        int other = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            if (target.rfind("/dev/pts/", 0) == 0) {
                ++pts;
            } else if (target == "/dev/ptmx" || target == "/dev/pts/ptmx") {
                ++masters;
            } else {
                ++other;
            }
        }
        return {pts - masters + other, pts - masters};
    }
    static void ForStationThreads(const std::function<void(const std::string&)>& each) {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != "station") {
                continue;
            }
            std::ifstream statFile(task.path() / "stat");
            std::string stat;
            std::getline(statFile, stat);
            each(stat);
        }
    }
    static double HeapKiB() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

    const Fds m_baseFds;
    const double m_baseHeap;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stop = false;
    int m_threads = 0;
    int m_fds = 0;
    int m_portFds = 0;
    double m_heap = 0;
    std::thread m_thread;
};

bool Throughput(int kDevices) {
    constexpr auto kStagger = 250ms;
    std::vector<std::string> packages;
    for (const BenchModel& m : kModels) {
        const BuildResult built = ModelPackage(m);
        if (!built.ok) {
            std::fprintf(stderr, "bench_station: cannot build the package: %s\n",
                         built.error.c_str());
            return false;
        }
        packages.push_back(WritePackage(
            built, ("kendral-bench-station-" + std::to_string(m.model) + ".bin").c_str()));
    }
    std::vector<std::unique_ptr<devsim::VirtualDevice>> devices;
    std::vector<std::string> ports;
    std::vector<double> floors;
    for (int i = 0; i < kDevices; ++i) {
        const BenchModel& m = kModels[i % std::size(kModels)];
        devsim::VirtualDeviceOptions o;
        o.state.model = m.model;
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
        floors.push_back(RunFloorSeconds(m.sizes));
    }
    std::printf("bench_station throughput: %d paced devices of %zu models plugged in %.2f s "
                "apart, each given every part of its model's package:\n",
                kDevices, std::size(kModels), std::chrono::duration<double>(kStagger).count());
    for (const BenchModel& m : kModels) {
        std::printf("  model %d: UI %zu KiB, DSP %zu KiB, GPS %zu KiB, sound %zu KiB, GPS DB %zu "
                    "KiB; floor of its run %.2f s (version read, every part, version read)\n",
                    m.model, m.sizes.ui / kKiB, m.sizes.dsp / kKiB, m.sizes.gps / kKiB,
                    m.sizes.sound / kKiB, m.sizes.db / kKiB, RunFloorSeconds(m.sizes));
    }
    std::fflush(stdout);

    Observed observed(true);
    std::vector<double> toQuery(kDevices, -1);
    std::atomic<int> inFlight{0};
    int mostAtOnce = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    std::optional<CostSampler> cost;
    cost.emplace();
    {
        StationRun station(packages, ports, observed);
        std::this_thread::sleep_for(1s); // the station has its lines
        const auto start = Clock::now();
        std::vector<std::thread> plugs;
        std::mutex mostLock;
        for (int i = 0; i < kDevices; ++i) {
            plugs.emplace_back([&, i] {
                std::this_thread::sleep_for(kStagger * i);
                const auto plugged = Clock::now();
                {
                    std::lock_guard lock(mostLock);
                    mostAtOnce = std::max(mostAtOnce, ++inFlight);
                }
                devices[i]->PlugIn(); // it probes at once
                if (devices[i]->WaitServed("SWV", 1, 30s)) {
                    toQuery[i] = std::chrono::duration<double>(Clock::now() - plugged).count();
                }
                observed.WaitFor([&] { return observed.Records(ports[i]) > 0; }, 120s);
                --inFlight;
            });
        }
        for (std::thread& t : plugs) {
            t.join();
        }
        wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpuSeconds = CostSampler::StationCpuSeconds(); // before its threads end
        cost->Sample();
        cost->Stop();
    }
    if (std::getenv("KENDRAL_BENCH_KEEP") == nullptr) {
        for (const std::string& p : packages) {
            std::filesystem::remove(p);
        }
    }

    const std::vector<st::StationRecord> records = observed.All();
    std::printf("  %-10s %5s %9s %8s %8s %12s  %s\n", "port", "model", "run", "floor", "ratio",
                "plug->SWV", "result");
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
        const double ratio = r->seconds / floors[i];
        worstRatio = std::max(worstRatio, ratio);
        worstQuery = std::max(worstQuery, toQuery[i]);
        std::printf("  %-10s %5d %7.2f s %6.2f s %8.3f %10.3f s  %s%s\n", ports[i].c_str(),
                    r->before.model, r->seconds, floors[i], ratio, toQuery[i],
                    st::StationResultName(r->result),
                    r->sentence.empty() ? "" : (": " + r->sentence).c_str());
        allUpdated = allUpdated && r->result == st::StationResult::kUpdated;
    }
    std::printf("  worst ratio        %.3f (goal: at most 1.05)\n", worstRatio);
    std::printf("  worst plug->SWV    %.3f s (goal: under 1 s)\n", worstQuery);
    std::printf("  devices at once    %d of %d (plugged in and not yet dealt with)\n", mostAtOnce,
                kDevices);
    std::size_t stored = 0;
    for (int i = 0; i < kDevices; ++i) {
        const PackageSizes& z = kModels[i % std::size(kModels)].sizes;
        stored += z.ui + z.dsp + z.gps + z.sound + z.db;
    }
    std::printf("  what the bench of %d costs, the virtual devices aside:\n", kDevices);
    std::printf("    CPU              %.3f s in %.1f s, %.1f ms per device (the station's "
                "threads)\n",
                cpuSeconds, wallSeconds, cpuSeconds * 1000 / kDevices);
    std::printf("    threads          %d at the most (one per port and the station's own)\n",
                cost->PeakThreads());
    std::printf("    descriptors      %+d at the most: %+d ports (the port each watcher holds "
                "in its pass), the rest the /proc folders that opening a port reads to see "
                "whether another program holds it\n",
                cost->PeakFds(), cost->PeakPortFds());
    std::printf("    heap in use      %+.0f KiB at the most (the runs' buffers and records; the "
                "devices' stored parts, about %zu KiB, included)\n",
                cost->PeakHeapKiB(), stored / kKiB);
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
        StationRun station({package}, ports, observed);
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

namespace {
constexpr const char* kHelp = R"(Usage: bench_station [throughput [DEVICES]|soak [CYCLES]]...
The service bench (the station engine of kendral-cli station and the bench
window) with virtual devices plugged in and unplugged (default: throughput 24,
throughput 32 and the soak):
  throughput [DEVICES]  DEVICES paced devices of three models (default 24)
                        plugged in 0.25 s apart, each given its model's package
  soak [CYCLES]         CYCLES plug-update-unplug cycles on 4 ports
                        (default 200)
Goals: each run at most 1.05 times the protocol's floor, plug to "SWV" under
1 s; after the soak as many open descriptors and as much memory as after the
first 10 cycles, and no cycle failed.
)";
} // namespace

int main(int argc, char** argv) {
    if (const auto code = kendral::bench::AnswerHelp(argc, argv, kHelp, true)) {
        return *code;
    }

    std::vector<int> throughputs;
    bool soak = false;
    int cycles = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "throughput") {
            int devices = 24;
            if (i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
                devices = std::atoi(argv[++i]);
            }
            throughputs.push_back(devices);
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
    if (argc == 1) {
        throughputs = {24, 32};
        soak = true;
    }
    bool ok = true;
    for (const int devices : throughputs) {
        ok = Throughput(devices) && ok;
    }
    if (soak) {
        ok = Soak(cycles) && ok;
    }
    return ok ? 0 : 1;
}
