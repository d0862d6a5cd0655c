// What a USB adapter's latency timer means for the device's dialogues.
#include "cli/ports/PortInfo.h"

#include "serial/LowLatency.h"

namespace kendral::cli {

std::string LatencyNote(const PortInfo& info) {
    if (!info.latencyTimerMs) {
        // Without a known timer value there is nothing to say, and the caller gets an empty
        // string.
        return {};
    }
    const int ms = *info.latencyTimerMs;
    const std::string timer = "latency timer " + std::to_string(ms) + " ms";
    // A timer at or below the tool's own target needs no advice, so the note is the value alone.
    if (ms <= kendral::LowLatencyRequest::kTimerMs) {
        return timer;
    }
    // From here the timer is above the target. If it can be changed, the note names the value used
    // meanwhile; otherwise it ends with a udev rule made for this adapter's driver.
    if (info.latencyChangeable) {
        return timer + ", set to " + std::to_string(kendral::LowLatencyRequest::kTimerMs) +
               " ms while the tool uses the port";
    }
    return timer +
           ": high, and this user may not change it. The adapter holds every answer of the "
           "device back up to " +
           std::to_string(ms) +
           " ms, which makes a download minutes longer. This udev rule sets 1 ms for every "
           "such adapter (a line in /etc/udev/rules.d/99-kendral-latency.rules, then plug the "
           "adapter in again):\n    " +
           kendral::LatencyUdevRule(info.latencyDriver);
}

} // namespace kendral::cli
