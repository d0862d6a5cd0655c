/*
 * Formats rates and durations for the progress display. Rates change unit at 1024 bytes per
 * second, and times round to whole seconds, so 64.6 seconds give "1:05".
 */
#include "cli/ProgressLine.h"

namespace cli {

std::string HumanRate(double bytesPerSecond) {
    char buf[32];
    if (bytesPerSecond >= 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB/s", bytesPerSecond / 1024);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f B/s", bytesPerSecond);
    }
    return buf;
}

std::string HumanTime(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

} // namespace cli
