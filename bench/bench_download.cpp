// Download figures: a reference package (UI 256 KiB, DSP 128 KiB, GPS 512 KiB, sound
// data 256 KiB, GPS DB 512 KiB) written by the download worker into the virtual device,
// which runs as its own process (kendral-devsim). The package is written four times:
//  - unpaced: the device answers at once (what the tool itself costs);
//  - paced (--pace): the device takes and sends every byte at the line rate;
//  - paced behind a USB serial adapter whose latency timer is 16 ms (the common
//    default) and 1 ms (what the tool asks for on Linux): --pace --latency MS, every
//    answer held for the whole latency (the worst case of a real adapter).
// Printed for each: the wall time from the start of the worker to the message, its
// ratio to the floor the protocol imposes (every byte both ways at 115200 baud, 10 bits
// a byte, the probe bytes at 4800 baud, the pauses the protocol prescribes: 100 ms
// before each discovery, 500 ms before the GPS DB, and the device's erase), the tool's
// CPU time as a share of the wall time, and the outcome. Goals, for the paced run:
// ratio at most 1.05, CPU under 3 %; peak memory under the largest part held in memory
// plus 20 MiB. The benchmark prints; it asserts nothing but that every run completed.
//
// Usage: bench_download [unpaced|paced|latency16|latency1]...  (default: all four; a
// paced run takes about two and a half minutes, one behind 16 ms more than four).
// Environment: KENDRAL_DEVSIM names the kendral-devsim program (default: next to this
// program's build tree).
#include "BenchHelp.h"
#include "BenchSupport.h"
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/NullWindow.h"
#include "package/PackageFormat.h"
#include "serial/PortLister.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kendral::app::CFWUpdateManagerDlg;

namespace mb = kendral::app::mb;

namespace {

using namespace kendral::bench;

constexpr std::size_t kUi = 256 * kKiB;
constexpr std::size_t kDsp = 128 * kKiB;
constexpr std::size_t kGps = 512 * kKiB;
constexpr std::size_t kSound = 256 * kKiB;
constexpr std::size_t kDb = 512 * kKiB;

// A window that records only the message boxes, with the time of each.
class BenchWindow : public NullWindow {
  public:
    int MessageBox(const std::string& text, unsigned) override {
        std::lock_guard lock(m_lock);
        m_messages.push_back(text);
        m_messageAt = Clock::now();
        return mb::kIdOk;
    }

    std::vector<std::string> Messages() {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    Clock::time_point MessageAt() {
        std::lock_guard lock(m_lock);
        return m_messageAt;
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_messages;
    Clock::time_point m_messageAt{};
};

// One way of running the device, and what a download into it gave.
struct Run {
    Run(const char* n, std::vector<std::string> o) : name(n), lineOptions(std::move(o)) {}
    const char* name;
    std::vector<std::string> lineOptions;
    double wall = 0;
    double cpu = 0; // share of the wall time
    std::string outcome;
};

bool Download(const std::string& packagePath, Run& run) {
    Devsim devsim;
    if (!devsim.Start(DevsimProgram(), run.lineOptions)) {
        std::fprintf(stderr, "bench_download: cannot start %s (set KENDRAL_DEVSIM)\n",
                     DevsimProgram().c_str());
        return false;
    }
    BenchWindow window;
    CFWUpdateManagerDlg dlg(window);
    dlg.m_serial.SetPortLister(
        std::make_shared<FixedPortLister>(std::vector<std::string>{devsim.port}));
    dlg.m_filePath = packagePath;
    dlg.m_bImagePackage = 1;
    dlg.m_fileModel = 9;
    dlg.m_fileUiVersion = dlg.m_fileDspVersion = dlg.m_fileGpsVersion = "2";
    dlg.m_fileSoundVersion = "2";
    dlg.m_dbKind = 2;
    dlg.m_fileDbVersion = "20250301";
    dlg.m_deviceModel = 9;
    dlg.m_deviceUiVersion = dlg.m_deviceDspVersion = dlg.m_deviceGpsVersion = "1";
    dlg.m_bAutoConnect = 1; // the worker reads the versions itself after success

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    dlg.m_bDownloading = 1;
    std::thread worker(&CFWUpdateManagerDlg::DownloadWorker, &dlg);
    worker.join();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto end = Clock::now();
    const std::vector<std::string> messages = window.Messages();
    run.outcome = messages.empty() ? "(none)" : messages.back();
    run.wall = std::chrono::duration<double>(window.MessageAt() - start).count();
    const double runWall = std::chrono::duration<double>(end - start).count();
    run.cpu = (Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) -
               Seconds(before.ru_stime)) /
              runWall;
    return true;
}

} // namespace

namespace {
constexpr const char* kHelp = R"(Usage: bench_download [unpaced|paced|latency16|latency1]...
Writes a reference package (UI 256 KiB, DSP 128 KiB, GPS 512 KiB, sound data
256 KiB, GPS DB 512 KiB) into the virtual device (kendral-devsim), in the runs
named (default: all four):
  unpaced    the device answers at once (what the tool itself costs)
  paced      the device takes and sends every byte at the line rate
  latency16  paced, behind a USB adapter whose latency timer is 16 ms
  latency1   paced, with the latency timer at 1 ms
Prints for each the wall time against the protocol's floor, the tool's CPU time
as a share of the wall time, and the outcome.
Goals: for the paced run a ratio at most 1.05 and CPU under 3 %; peak memory
under the largest part held in memory plus 20 MiB.
)";
} // namespace

int main(int argc, char** argv) {
    if (const auto code = kendral::bench::AnswerHelp(argc, argv, kHelp, true)) {
        return *code;
    }

    std::vector<Run> runs = {{"unpaced", {}},
                             {"paced", {"--pace"}},
                             {"latency16", {"--pace", "--latency", "16"}},
                             {"latency1", {"--pace", "--latency", "1"}}};
    if (argc > 1) {
        std::vector<Run> chosen;
        for (int i = 1; i < argc; ++i) {
            const auto it = std::find_if(runs.begin(), runs.end(), [&](const Run& r) {
                return r.name == std::string(argv[i]);
            });
            if (it == runs.end()) {
                std::fprintf(stderr,
                             "usage: bench_download [unpaced|paced|latency16|latency1]...\n");
                return 2;
            }
            chosen.push_back(*it);
        }
        runs = chosen;
    }

    const BuildResult built = ReferencePackage({kUi, kDsp, kGps, kSound, kDb});
    if (!built.ok) {
        std::fprintf(stderr, "bench_download: cannot build the package: %s\n", built.error.c_str());
        return 1;
    }
    const auto path = std::filesystem::temp_directory_path() / "kendral-bench-download.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(built.bytes.data()),
                  static_cast<std::streamsize>(built.bytes.size()));
    }

    const std::uint64_t uiBlocks = kUi / 512 + 1;
    const std::uint64_t dspBlocks = kDsp / 512 + 1;
    const std::uint64_t gpsBlocks = kGps / 512 + 1;
    const std::uint64_t soundBlocks = (kSound + 12 + 1023) / 1024;
    const std::uint64_t packets = kDb / 128;
    Floor floor;
    floor.Image(uiBlocks, false);
    floor.Image(dspBlocks, false);
    floor.Image(gpsBlocks, true);
    floor.Query(2); // the sound data version
    floor.Sound(soundBlocks);
    floor.Query(4); // the DB stamp
    floor.Db(packets);
    const double floorSeconds = floor.Seconds();

    std::printf("bench_download: UI %zu KiB, DSP %zu KiB, GPS %zu KiB, sound %zu KiB, GPS DB "
                "%zu KiB to the virtual device\n",
                kUi / kKiB, kDsp / kKiB, kGps / kKiB, kSound / kKiB, kDb / kKiB);
    std::printf("  protocol floor    %.2f s (%.0f bytes at 115200 baud, %.0f at 4800, %.0f ms "
                "of pauses)\n",
                floorSeconds, floor.bytes115200, floor.bytes4800, floor.pausesMs);
    std::printf("  %-32s %9s %8s %9s  %s\n", "device", "wall", "ratio", "CPU/wall", "outcome");
    std::fflush(stdout);
    bool allCompleted = true;
    for (Run& run : runs) {
        if (!Download(path.string(), run)) {
            allCompleted = false;
            break;
        }
        std::string options;
        for (const std::string& o : run.lineOptions) {
            options += (options.empty() ? "" : " ") + o;
        }
        std::printf(
            "  %-32s %7.2f s %8.3f %7.2f %%  %s\n",
            (std::string(run.name) + " (" + (options.empty() ? "-" : options) + ")").c_str(),
            run.wall, run.wall / floorSeconds, run.cpu * 100, run.outcome.c_str());
        std::fflush(stdout);
        allCompleted = allCompleted && run.outcome == "Download completed!";
    }
    std::filesystem::remove(path);

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const double peakMiB = static_cast<double>(self.ru_maxrss) / 1024.0;
    const double goalMiB = static_cast<double>(std::max({kGps, kDb})) / (1024.0 * 1024.0) + 20;
    for (const Run& run : runs) {
        if (std::string(run.name) == "paced") {
            std::printf("  paced ratio       %.3f (goal: at most 1.05)\n", run.wall / floorSeconds);
            std::printf("  paced CPU / wall  %.2f %% (goal: under 3 %%)\n", run.cpu * 100);
        }
    }
    // What the adapter's latency timer adds to the paced run.
    const auto paced = std::find_if(runs.begin(), runs.end(),
                                    [](const Run& r) { return std::string(r.name) == "paced"; });
    for (const Run& run : runs) {
        if (paced != runs.end() && std::string(run.name).rfind("latency", 0) == 0) {
            std::printf("  %-17s %+.2f s against paced (%s)\n", run.name, run.wall - paced->wall,
                        run.lineOptions.back().c_str());
        }
    }
    std::printf("  peak memory       %.1f MiB (goal: under %.1f MiB: largest part + 20 MiB)\n",
                peakMiB, goalMiB);
    return allCompleted ? 0 : 1;
}
