// Version words and DB stamps: their texts and displays.
#include "protocol/Versions.h"

#include <cstdio>
#include <cstdlib>

namespace kendral::protocol::versions {

// Turns 32-bit stamps and version numbers into text and checks their ranges; the date functions
// cut year, month and day out of the decimal text instead of dividing the number.
std::string StampText(std::uint32_t stamp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<std::int32_t>(stamp));
    return buf;
}

bool IsValidDateStamp(std::uint32_t stamp) {
    const std::string t = StampText(stamp);
    // A stamp with its top bit set prints with a minus sign, so "-2014010" also has 8 characters;
    // its year then reads as -201 and fails the range below.
    if (t.size() != 8) {
        return false;
    }
    const int year = std::atoi(t.substr(0, 4).c_str());
    const int month = std::atoi(t.substr(4, 2).c_str());
    const int day = std::atoi(t.substr(6, 2).c_str());
    return year >= 2014 && year <= 2114 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool IsValidHundredthsStamp(std::uint32_t stamp) {
    return stamp != 0 && stamp <= 9999;
}

std::optional<std::string> DateDisplay(std::uint32_t stamp) {
    if (!IsValidDateStamp(stamp)) {
        return std::nullopt;
    }
    const std::string t = StampText(stamp);
    return "," + t.substr(0, 4) + "/" + t.substr(4, 2) + "/" + t.substr(6, 2);
}

std::optional<std::string> HundredthsDisplay(std::uint32_t value) {
    // The digit count alone places the point: 150 gives "1.50". Unlike IsValidHundredthsStamp this
    // takes 0, shown as "0.00".
    const std::string t = std::to_string(value);
    switch (t.size()) {
    case 1:
        return "0.0" + t;
    case 2:
        return "0." + t;
    case 3:
        return t.substr(0, 1) + "." + t.substr(1);
    case 4:
        return t.substr(0, 2) + "." + t.substr(2);
    default:
        return std::nullopt;
    }
}

} // namespace kendral::protocol::versions
