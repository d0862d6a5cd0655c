// Many devices at once: `kendral-cli download --all` writes one package into N paced
// virtual devices (N = 1, 2, 4, 8), each device a process of its own (kendral-devsim
// --pace). Printed for each N: the wall time of the whole command and its ratio to the
// time for one device (goal: at most 1.10 for N = 8), the tool's CPU time per device as
// a share of one core over the wall time (goal: under 3 % each), and the tool's peak
// memory. Then the memory alone: a package whose GPS image is 4 MiB, written unpaced into
// 1 and into 4 devices; what each device beyond the first adds to the tool's peak
// memory (goal: the package is shared, not copied per device: under a quarter of that
// image each). The benchmark prints; it asserts nothing but that every run completed
// on every device.
//
// Usage: bench_parallel [N]...  (default: 1 2 4 8; each N takes about 40 s).
// Environment: KENDRAL_DEVSIM and KENDRAL_CLI name the programs (default: those of this
// program's build tree).
#include "BenchHelp.h"
#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kendral::bench;

constexpr std::size_t kUi = 96 * kKiB;
constexpr std::size_t kDsp = 48 * kKiB;
constexpr std::size_t kGps = 96 * kKiB;
constexpr std::size_t kSound = 32 * kKiB;
constexpr std::size_t kDb = 96 * kKiB;
constexpr std::size_t kBigGps = 4096 * kKiB;

struct Result {
    int devices = 0;
    double wall = 0;
    double cpu = 0;     // seconds of the tool's CPU time
    double peakKiB = 0; // the tool's peak resident memory
    int completed = 0;  // devices whose line says "Download completed!"
};

// The high-water mark of the process's resident memory, in KiB (0 when gone).
double PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atof(line.c_str() + 6);
        }
    }
    return 0;
}

// Runs kendral-cli download --all on the ports; its standard output into `out`.
bool RunTool(const std::string& package, const std::vector<std::string>& ports,
             const std::string& out, Result& r) {
    std::vector<std::string> args = {BuildProgram("KENDRAL_CLI", "src/cli/kendral-cli"), "download",
                                     "--all", package};
    for (const std::string& p : ports) {
        args.push_back("-p");
        args.push_back(p);
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_parallel: cannot start %s (set KENDRAL_CLI)\n", argv[0]);
        return false;
    }
    // The peak from the program's own memory map (VmHWM), read while it runs: the
    // resource usage that wait4 reports carries the high-water mark of the process
    // that spawned it across the exec.
    int status = 0;
    rusage usage{};
    double peakKiB = 0;
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        peakKiB = std::max(peakKiB, PeakKiB(pid));
        ::usleep(20000);
    }
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    r.peakKiB = peakKiB;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("Download completed!") != std::string::npos) {
            ++r.completed;
        }
    }
    return true;
}

// The reference package with a GPS image of gpsBytes, written to path.
bool WritePackage(const std::string& path, std::size_t gpsBytes, std::size_t& size) {
    const BuildResult built = ReferencePackage({kUi, kDsp, gpsBytes, kSound, kDb});
    if (!built.ok) {
        std::fprintf(stderr, "bench_parallel: cannot build the package: %s\n", built.error.c_str());
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(built.bytes.data()),
              static_cast<std::streamsize>(built.bytes.size()));
    size = built.bytes.size();
    return static_cast<bool>(out);
}

// N virtual devices (paced or not), then the tool on their ports.
bool Run(const std::string& package, int n, bool paced, const std::string& out, Result& r) {
    std::vector<std::unique_ptr<Devsim>> devices;
    std::vector<std::string> ports;
    std::vector<std::string> options = {"--after", "ui=2", "--after", "dsp=2", "--after", "gps=2"};
    if (paced) {
        options.emplace_back("--pace");
    }
    for (int i = 0; i < n; ++i) {
        devices.push_back(std::make_unique<Devsim>());
        if (!devices.back()->Start(DevsimProgram(), options)) {
            std::fprintf(stderr, "bench_parallel: cannot start %s (set KENDRAL_DEVSIM)\n",
                         DevsimProgram().c_str());
            return false;
        }
        ports.push_back(devices.back()->port);
    }
    r.devices = n;
    return RunTool(package, ports, out, r);
}

} // namespace

namespace {
constexpr const char* kHelp = R"(Usage: bench_parallel [N]...
kendral-cli download --all writes one package into N paced virtual devices
(default: 1 2 4 8; N from 1 to 64; each N takes about 40 s), then the memory
each further device adds.
Environment: KENDRAL_DEVSIM and KENDRAL_CLI name the programs (default: those
of this build tree).
Goals: wall time for 8 at most 1.10 times that for 1; CPU per device under 3 %
of one core; each device beyond the first adds under a quarter of the GPS
image to the peak memory (the package is shared).
)";
} // namespace

int main(int argc, char** argv) {
    if (const auto code = kendral::bench::AnswerHelp(argc, argv, kHelp, true)) {
        return *code;
    }

    std::vector<int> counts = {1, 2, 4, 8};
    if (argc > 1) {
        counts.clear();
        for (int i = 1; i < argc; ++i) {
            const int n = std::atoi(argv[i]);
            if (n < 1 || n > 64) {
                std::fprintf(stderr, "usage: bench_parallel [N]...  (N from 1 to 64)\n");
                return 2;
            }
            counts.push_back(n);
        }
    }

    const auto dir = std::filesystem::temp_directory_path() /
                     ("kendral-bench-parallel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string package = (dir / "package.bin").string();
    const std::string bigPackage = (dir / "big.bin").string();
    std::size_t packageBytes = 0;
    std::size_t bigBytes = 0;
    if (!WritePackage(package, kGps, packageBytes) ||
        !WritePackage(bigPackage, kBigGps, bigBytes)) {
        return 1;
    }
    const double packageKiB = static_cast<double>(packageBytes) / 1024.0;

    std::printf("bench_parallel: a package of %.0f KiB (UI %zu, DSP %zu, GPS %zu, sound %zu, "
                "GPS DB %zu KiB) into N paced virtual devices by kendral-cli download --all\n",
                packageKiB, kUi / kKiB, kDsp / kKiB, kGps / kKiB, kSound / kKiB, kDb / kKiB);
    std::printf("  %3s %9s %8s %14s %11s %10s\n", "N", "wall", "ratio", "CPU/device", "peak",
                "completed");
    std::fflush(stdout);
    std::vector<Result> results;
    bool allCompleted = true;
    for (const int n : counts) {
        Result r;
        if (!Run(package, n, true, (dir / "out.txt").string(), r)) {
            return 1;
        }
        const double base = results.empty() ? r.wall : results.front().wall;
        std::printf("  %3d %7.2f s %8.3f %12.2f %% %7.1f MiB %6d of %d\n", n, r.wall, r.wall / base,
                    r.cpu / r.wall / n * 100, r.peakKiB / 1024, r.completed, n);
        std::fflush(stdout);
        allCompleted = allCompleted && r.completed == n;
        results.push_back(r);
    }
    // The memory alone: a large image, unpaced, into 1 and 4 devices.
    Result one;
    Result four;
    if (!Run(bigPackage, 1, false, (dir / "out.txt").string(), one) ||
        !Run(bigPackage, 4, false, (dir / "out.txt").string(), four)) {
        return 1;
    }
    allCompleted = allCompleted && one.completed == 1 && four.completed == 4;
    std::filesystem::remove_all(dir);

    const Result& first = results.front();
    const Result& last = results.back();
    if (results.size() > 1) {
        std::printf("  wall for %d against %d    %.3f (goal: at most 1.10 for 8)\n", last.devices,
                    first.devices, last.wall / first.wall);
    }
    std::printf("  memory, GPS image of %zu KiB unpaced: %.1f MiB for 1 device, %.1f MiB for 4\n",
                kBigGps / kKiB, one.peakKiB / 1024, four.peakKiB / 1024);
    std::printf("  memory per further device  %.0f KiB (goal: under %.0f KiB, a quarter of the "
                "image)\n",
                (four.peakKiB - one.peakKiB) / 3, static_cast<double>(kBigGps) / kKiB / 4);
    double worstCpu = 0;
    for (const Result& r : results) {
        worstCpu = std::max(worstCpu, r.cpu / r.wall / r.devices * 100);
    }
    std::printf("  CPU per device (worst)     %.2f %% of one core (goal: under 3 %%)\n", worstCpu);
    return allCompleted ? 0 : 1;
}
