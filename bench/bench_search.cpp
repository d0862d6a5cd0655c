// The time from the start of `versions` to its first query ("SWV" on the line) with N
// ports listed and the device on the last one, N = 1, 8, 32 and 64: the console's path
// (the search over the ports, then the version read) on pseudo-terminals with virtual
// devices, through the real serial port. The other ports are silent devices.
//
// Goal: the search listens on all the ports together, so the time to the first query
// at 64 ports is at most 1.5 times that at one port.
#include "BenchHelp.h"
#include "VirtualDevice.h"
#include "device/DeviceQueries.h"
#include "serial/CSerialPort.h"
#include "serial/ForwardingLink.h"
#include "serial/PortLister.h"
#include "station/DeviceSearch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using kendral::CSerialPort;

namespace devsim = kendral::devsim;

namespace {

using Clock = std::chrono::steady_clock;

// Notes when "SWV" has gone out for the first time.
class FirstQueryClock : public kendral::ForwardingLink {
  public:
    using ForwardingLink::ForwardingLink;

    int WriteByte(int value) override {
        const int r = ForwardingLink::WriteByte(value);
        m_last = m_last.substr(m_last.size() > 2 ? m_last.size() - 2 : 0) +
                 static_cast<char>(value & 0xFF);
        if (!m_sent && m_last == "SWV") {
            m_sent = Clock::now();
        }
        return r;
    }
    std::optional<Clock::time_point> Sent() const { return m_sent; }

  private:
    std::string m_last;
    std::optional<Clock::time_point> m_sent;
};

// One run of the console's `versions` over `ports`: the milliseconds to the first
// query, or a negative number when the device was not read.
double TimeToFirstQuery(const std::vector<std::string>& ports) {
    CSerialPort port;
    FirstQueryClock line(port);
    const auto start = Clock::now();
    std::vector<std::string> use = ports;
    if (ports.size() > 1) {
        const kendral::SearchResult found = kendral::station::FindTheDevice(line, ports);
        if (found.heard.size() != 1 || found.answered != ports.back()) {
            return -1;
        }
        use = found.heard;
    }
    line.SetPortLister(std::make_shared<FixedPortLister>(use));
    const kendral::device::DeviceVersions v = kendral::device::ReadDeviceVersions(line);
    if (!v.connected || !line.Sent() || line.m_currentPort != ports.back()) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(*line.Sent() - start).count();
}

} // namespace

namespace {
constexpr const char* kHelp = R"(Usage: bench_search
The time from the start of `versions` to its first query ("SWV" on the line),
with 1, 8, 32 and 64 ports listed and the device on the last one (the others
silent), median of 7 runs. Takes no options.
Goal: the search listens on all the ports together, so the time to the first
query at 64 ports is at most 1.5 times that at one port.
)";
} // namespace

int main(int argc, char** argv) {
    if (const auto code = kendral::bench::AnswerHelp(argc, argv, kHelp, false)) {
        return *code;
    }
    constexpr int kRuns = 7;
    constexpr double kGoalRatio = 1.5;
    const int counts[] = {1, 8, 32, 64};

    // The silent ports, then the device.
    std::vector<std::unique_ptr<devsim::VirtualDevice>> silent;
    for (int i = 0; i < 63; ++i) {
        silent.push_back(std::make_unique<devsim::VirtualDevice>());
        silent.back()->Unplug();
    }
    devsim::VirtualDevice device; // prompt: no pacing, no faults

    std::printf("Time to the first query of `versions`, device on the last port listed,\n"
                "median of %d runs\n",
                kRuns);
    std::printf("  %5s  %10s  %10s  %10s\n", "ports", "median", "fastest", "slowest");
    double atOne = 0;
    double atLast = 0;
    for (const int n : counts) {
        std::vector<std::string> ports;
        for (int i = 0; i < n - 1; ++i) {
            ports.push_back(silent[static_cast<std::size_t>(i)]->PortName());
        }
        ports.push_back(device.PortName());
        std::vector<double> times;
        for (int r = 0; r < kRuns; ++r) {
            const double t = TimeToFirstQuery(ports);
            if (t < 0) {
                std::printf("%d ports, run %d: the device was not read on its port\n", n, r + 1);
                return 1;
            }
            times.push_back(t);
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf("  %5d  %7.1f ms  %7.1f ms  %7.1f ms\n", n, median, times.front(),
                    times.back());
        if (n == 1) {
            atOne = median;
        }
        atLast = median;
    }
    const bool met = atLast <= kGoalRatio * atOne;
    std::printf("  goal: the time at 64 ports is at most %.1f x the time at 1 port (%.1f ms): "
                "%.1f ms, %.2f x: %s\n",
                kGoalRatio, kGoalRatio * atOne, atLast, atLast / atOne, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
