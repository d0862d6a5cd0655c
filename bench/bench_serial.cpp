// Serial layer figures on a pseudo-terminal:
//  - the latency ReadByte/ReadBlock add to a reply that is already on its way
//    (goal: median under 0.5 ms);
//  - the CPU time spent while timed reads wait on a silent line (goal: under 1 % of
//    the wall time).
#include "BenchHelp.h"
#include "serial/CSerialPort.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kendral::CSerialPort;

namespace {

using Clock = std::chrono::steady_clock;

// Adds the user and system time of the calling thread alone (RUSAGE_THREAD), so work done on other
// threads does not count. The value is a running total; a caller takes the difference of two
// readings made on the same thread.
double ThreadCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: 300 samples give index 150.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// `p` is a fraction from 0 to 1. The index is rounded down, without interpolation: 300 samples at
// 0.9 give 269.1, so index 269.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Latency from the far end's write to the return of the read, for replies of n bytes.
std::vector<double> MeasureLatency(CSerialPort& port, int master, int n, int samples) {
    std::vector<double> out;
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(n), 0x5A);
    for (int i = 0; i < samples; ++i) {
        std::atomic<long long> sentAt{0};
        // The far end waits 500 microseconds before it writes, which gives the read below time to
        // start waiting first. The time is stamped before the write, so the cost of the write
        // counts in the latency.
        std::thread far([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            sentAt = Clock::now().time_since_epoch().count();
            [[maybe_unused]] const ssize_t w = ::write(master, reply.data(), reply.size());
        });
        // `n` must not exceed kMaxBlock, since ReadBlock fills this buffer.
        std::uint8_t buf[CSerialPort::kMaxBlock];
        const int r = n == 1 ? port.ReadByte(buf[0]) : port.ReadBlock(buf, n);
        const auto doneAt = Clock::now().time_since_epoch().count();
        // The thread uses this iteration's `sentAt` by reference, so it must end before the
        // iteration does.
        far.join();
        // A failed read adds no sample, so the result can hold fewer than `samples` values.
        if (r == PORT_OK) {
            out.push_back(static_cast<double>(doneAt - sentAt.load()) / 1e6);
        }
    }
    return out;
}

} // namespace

namespace {
constexpr const char* kHelp = R"(Usage: bench_serial
Serial layer figures on a pseudo-terminal: the latency ReadByte and ReadBlock
add to a reply already on its way, and the CPU time of timed reads on a silent
line.
Goals: latency median under 0.5 ms; CPU under 1 % of the wall time.
)";
} // namespace

int main(int argc, char** argv) {
    if (const auto code = kendral::bench::AnswerHelp(argc, argv, kHelp, false)) {
        return *code;
    }

    termios raw{};
    // Raw mode turns off echo and line editing, so the reply bytes pass through unchanged.
    cfmakeraw(&raw);
    int master = -1;
    int slave = -1;
    char name[64] = {};
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    CSerialPort port;
    // Skips the five characters of "/dev/": "/dev/pts/3" is opened as "pts/3".
    if (port.Open(name + 5, 115200) != PORT_OK) {
        std::fprintf(stderr, "cannot open %s\n", name);
        return 1;
    }

    std::printf("serial layer on %s\n", name);
    const auto one = MeasureLatency(port, master, 1, 300);
    std::printf("ReadByte  latency: median %.3f ms, p90 %.3f ms (goal: median < 0.5 ms) %s\n",
                Median(one), Percentile(one, 0.9), Median(one) < 0.5 ? "OK" : "MISSED");
    // A complete block returns as soon as its last byte is in.
    const auto four = MeasureLatency(port, master, 4, 300);
    std::printf("ReadBlock latency: median %.3f ms, p90 %.3f ms (goal: median < 0.5 ms) %s\n",
                Median(four), Percentile(four, 0.9), Median(four) < 0.5 ? "OK" : "MISSED");

    const auto wall0 = Clock::now();
    const double cpu0 = ThreadCpuSeconds();
    std::uint8_t b = 0;
    // Nothing writes to the master any more, so these reads find no data and their results are not
    // needed.
    for (int i = 0; i < 3; ++i) {
        port.TimedReadByte(1000, b);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = ThreadCpuSeconds() - cpu0;
    // For example, 0.003 s of CPU in 3 s of waiting is 0.1 %.
    std::printf("silent line: %.2f s of timed reads cost %.4f s CPU = %.3f %% (goal: < 1 %%) %s\n",
                wall, cpu, 100.0 * cpu / wall, cpu / wall < 0.01 ? "OK" : "MISSED");
    port.Close();
    ::close(slave);
    ::close(master);
    return 0;
}
