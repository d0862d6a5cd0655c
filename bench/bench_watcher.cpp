// The connection watcher's cost while it watches, over the real serial layer: the
// dialog's watcher thread against the virtual device program on a pseudo-terminal (a
// process of its own, so that only the tool's CPU is counted here), with the device
// present ("Connected!" every pass) and unplugged ("Searching...." every pass).
// Every open of a port looks for other programs that hold it (lock files, /proc).
// Goal: the tool's CPU while watching stays under 0.5 % of one core.
//
// bench_watcher [SECONDS]   seconds of watching per case (default 10)
#include "BenchHelp.h"
#include "app/CFWUpdateManagerDlg.h"
#include "app/NullWindow.h"
#include "serial/PortHolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using kendral::app::CFWUpdateManagerDlg;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The virtual device program, driven through its standard input.
class DeviceProgram {
  public:
    DeviceProgram() {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = std::string(KENDRAL_BINARY_DIR) + "/tools/devsim/kendral-devsim";
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", path.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = ::fdopen(in[1], "w");
        m_out = ::fdopen(out[0], "r");
        m_port = Line();
    }
    ~DeviceProgram() {
        Command("quit");
        std::fclose(m_in);
        std::fclose(m_out);
        ::waitpid(m_pid, nullptr, 0);
    }
    const std::string& Port() const { return m_port; }
    void Command(const char* line) {
        std::fprintf(m_in, "%s\n", line);
        std::fflush(m_in);
        Line();
    }

  private:
    std::string Line() {
        char buf[256] = {};
        if (!std::fgets(buf, sizeof buf, m_out)) {
            return {};
        }
        std::string s = buf;
        while (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        return s;
    }

    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    std::string m_port;
};

int VisibleProcesses() {
    int n = 0;
    if (DIR* d = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(d)) {
            n += e->d_name[0] >= '1' && e->d_name[0] <= '9' ? 1 : 0;
        }
        ::closedir(d);
    }
    return n;
}

// Watches for `seconds` and returns the tool's CPU share of that time.
double Watch(double seconds) {
    const auto wall0 = Clock::now();
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    return (ProcessCpuSeconds() - cpu0) / wall;
}

} // namespace

namespace {
constexpr const char* kHelp = R"(Usage: bench_watcher [SECONDS]
The connection watcher's CPU while it watches, for SECONDS (default 10, more
than 0) with the device present and again with it unplugged.
Goal: under 0.5 % of one core in both cases.
)";
} // namespace

int main(int argc, char** argv) {
    if (const auto code = kendral::bench::AnswerHelp(argc, argv, kHelp, true)) {
        return *code;
    }

    // A number of seconds, more than 0 (std::strtod: "--help" or "10x" is none).
    double seconds = 10.0;
    if (argc > 1) {
        char* end = nullptr;
        seconds = std::strtod(argv[1], &end);
        if (argc > 2 || end == argv[1] || *end != '\0' || !(seconds > 0)) {
            std::fprintf(stderr, "bench_watcher: not a number of seconds: '%s' (try --help)\n",
                         argv[argc > 2 ? 2 : 1]);
            return 2;
        }
    }
    constexpr double kGoal = 0.005;

    DeviceProgram device;
    const std::string path = "/dev/" + device.Port();

    // One search for a holder, as every open makes it.
    constexpr int kScans = 200;
    const auto scan0 = Clock::now();
    for (int i = 0; i < kScans; ++i) {
        (void)kendral::FindPortHolder(path);
    }
    const double scanMs =
        std::chrono::duration<double, std::milli>(Clock::now() - scan0).count() / kScans;
    std::printf("watcher on %s, %d processes visible in /proc\n", device.Port().c_str(),
                VisibleProcesses());
    // Made again by the same port object, as the watcher does: within a second it
    // stands; after that only the processes whose descriptors changed are looked at.
    kendral::PortHolderFinder finder;
    (void)finder.Find(path);
    constexpr int kAgain = 4;
    double againMs = 0;
    for (int i = 0; i < kAgain; ++i) {
        std::this_thread::sleep_for(kendral::PortHolderFinder::kSearchEvery);
        const auto t0 = Clock::now();
        (void)finder.Find(path);
        againMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kAgain;
    }
    std::printf("  one search for another holder of the port: %.3f ms in full, %.3f ms made "
                "again a second later\n",
                scanMs, againMs);

    NullWindow window;
    CFWUpdateManagerDlg dlg(window);
    dlg.m_serial.SetPortLister(
        std::make_shared<FixedPortLister>(std::vector<std::string>{device.Port()}));
    dlg.m_bAutoConnect = 1;
    std::thread watcher([&] { CFWUpdateManagerDlg::ConnectWatcher(&dlg); });

    // The first pass reads the versions; the share is measured over the passes after.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double present = Watch(seconds);
    std::printf("  device present: %.3f %% of one core over %.0f s (goal: < %.1f %%) %s\n",
                100.0 * present, seconds, 100.0 * kGoal, present < kGoal ? "OK" : "MISSED");

    device.Command("unplug");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double missing = Watch(seconds);
    std::printf("  device missing: %.3f %% of one core over %.0f s (goal: < %.1f %%) %s\n",
                100.0 * missing, seconds, 100.0 * kGoal, missing < kGoal ? "OK" : "MISSED");

    dlg.m_bAutoConnect = 0;
    dlg.m_bDownloadDone = 1; // no last "Read Version": nobody answers commands here
    dlg.m_stopRequested = true;
    dlg.m_stopSource.request_stop();
    watcher.join();
    return present < kGoal && missing < kGoal ? 0 : 1;
}
