// Wall time of one "Read Version" (ReadDeviceVersions) against a virtual device that
// answers at once, next to the floor the protocol sets: every one of the four queries
// begins with a discovery, and every discovery pauses 100 ms before it listens.
#include "BenchHelp.h"
#include "app/CFWUpdateManagerDlg.h"
#include "app/NullWindow.h"

#include "VirtualDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using kendral::app::CFWUpdateManagerDlg;

namespace devsim = kendral::devsim;

namespace {} // namespace

namespace {
constexpr const char* kHelp = R"(Usage: bench_versions
Wall time of one "Read Version" against a virtual device that answers at once,
beside the floor the protocol sets (four discoveries, 100 ms pause each).
Goal: the median stays within the floor plus the wait for the probe byte.
)";
} // namespace

int main(int argc, char** argv) {
    if (const auto code = kendral::bench::AnswerHelp(argc, argv, kHelp, false)) {
        return *code;
    }

    constexpr int kRuns = 5;
    constexpr double kFloorMs = 4 * 100.0; // four discoveries, 100 ms pause each

    devsim::VirtualDevice device; // prompt: no pacing, no faults
    NullWindow window;
    CFWUpdateManagerDlg dlg(window);
    dlg.m_serial.SetPortLister(
        std::make_shared<FixedPortLister>(std::vector<std::string>{device.PortName()}));

    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool connected = dlg.ReadDeviceVersions();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (!connected) {
            std::printf("run %d: the device did not answer\n", i + 1);
            return 1;
        }
        times.push_back(took.count());
    }
    std::sort(times.begin(), times.end());
    std::printf("ReadDeviceVersions, %d runs against a prompt virtual device\n", kRuns);
    std::printf("  fastest  %8.1f ms\n", times.front());
    std::printf("  median   %8.1f ms\n", times[times.size() / 2]);
    std::printf("  slowest  %8.1f ms\n", times.back());
    std::printf("  floor    %8.1f ms (4 discoveries x 100 ms pause)\n", kFloorMs);
    std::printf("  goal: the median stays within the floor plus the wait for the probe byte\n"
                "        (the device probes every 20 ms): about %.0f ms\n",
                kFloorMs + 4 * 20.0);
    dlg.Shutdown();
    return 0;
}
