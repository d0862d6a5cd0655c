// Windows: the driver's latency timer is in its advanced port settings, which a
// program cannot change without administrator rights (docs/windows.md).
#include "serial/LowLatency.h"

namespace kendral {

SystemLatencyDriver::SystemLatencyDriver(std::string sysClassTty)
    : m_sysClassTty(std::move(sysClassTty)) {}

std::optional<bool> SystemLatencyDriver::LowLatency(int) {
    return std::nullopt;
}

bool SystemLatencyDriver::SetLowLatency(int, bool) {
    return false;
}

std::optional<int> SystemLatencyDriver::LatencyTimer(const std::string&) {
    return std::nullopt;
}

bool SystemLatencyDriver::SetLatencyTimer(const std::string&, int) {
    return false;
}

std::string SystemLatencyDriver::LatencyTimerPath(const std::string&) const {
    return {};
}

std::string SystemLatencyDriver::DriverName(const std::string&) const {
    return {};
}

} // namespace kendral
