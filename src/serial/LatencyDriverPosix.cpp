// The serial driver's low-latency flag and a USB adapter's latency timer on Linux.
#include "serial/LowLatency.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace kendral {

// Reads and changes two separate settings: a flag in the serial driver, reached through the open
// descriptor, and a timer file in sysfs, reached by the port's name. Both timer methods get their
// file from LatencyTimerPath, where an empty path means there is no timer. Failed system calls
// come back as nullopt, false or an empty string.
SystemLatencyDriver::SystemLatencyDriver(std::string sysClassTty)
    : m_sysClassTty(std::move(sysClassTty)) {}

std::optional<bool> SystemLatencyDriver::LowLatency(int fd) {
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) {
        return std::nullopt;
    }
    return (ss.flags & ASYNC_LOW_LATENCY) != 0;
}

bool SystemLatencyDriver::SetLowLatency(int fd, bool on) {
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) {
        return false;
    }
    // The structure just read goes back whole with one bit changed, so the port's other driver
    // settings keep their values.
    ss.flags = on ? (ss.flags | ASYNC_LOW_LATENCY) : (ss.flags & ~ASYNC_LOW_LATENCY);
    return ::ioctl(fd, TIOCSSERIAL, &ss) == 0;
}

std::string SystemLatencyDriver::LatencyTimerPath(const std::string& portName) const {
    if (portName.empty() || portName.find('/') != std::string::npos) {
        return {}; // pts/N: a pseudo-terminal has no adapter
    }
    const std::string path = m_sysClassTty + "/" + portName + "/device/latency_timer";
    std::error_code ec;
    // With the error code passed in, a failed lookup does not throw and counts as no timer.
    return std::filesystem::exists(path, ec) ? path : std::string();
}

std::string SystemLatencyDriver::DriverName(const std::string& portName) const {
    std::error_code ec;
    // The entry is a symbolic link; the last part of its target is the driver's name.
    const auto driver = std::filesystem::read_symlink(
        std::filesystem::path(m_sysClassTty) / portName / "device" / "driver", ec);
    return ec ? std::string() : driver.filename().string();
}

std::optional<int> SystemLatencyDriver::LatencyTimer(const std::string& portName) {
    const std::string path = LatencyTimerPath(portName);
    if (path.empty()) {
        return std::nullopt;
    }
    std::ifstream in(path);
    int ms = 0;
    // Covers both a file that did not open and content that is not a number.
    if (!(in >> ms)) {
        return std::nullopt;
    }
    return ms;
}

bool SystemLatencyDriver::SetLatencyTimer(const std::string& portName, int ms) {
    const std::string path = LatencyTimerPath(portName);
    if (path.empty()) {
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false; // usually: only root may write it
    }
    const bool written = std::fprintf(f, "%d\n", ms) > 0;
    // Output is buffered, so a refused value may only show when fclose flushes it. fclose stands
    // first so that the file is closed even after a failed fprintf.
    return std::fclose(f) == 0 && written;
}

} // namespace kendral
