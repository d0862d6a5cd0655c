// Decoding and display texts of the device's version words and database stamps.
#include "device/VersionFormat.h"

#include <cstdio>
#include <cstdlib>

namespace versions {

std::uint32_t StampOf(const std::uint8_t* b) {
    // The casts keep the shifts unsigned; otherwise a top byte of 0x80 or more would be shifted
    // into the sign bit of an int. Bytes 73 77 33 01 (hex) give 20150131.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string StampText(std::uint32_t stamp) {
    char buf[16];
    // The longest text, "-2147483648", needs 12 bytes with its terminator, so 16 suffice.
    std::snprintf(buf, sizeof buf, "%d", static_cast<std::int32_t>(stamp));
    return buf;
}

bool IsValidDateText(const std::string& t) {
    if (t.size() != 8) {
        return false;
    }
    // The length check above keeps the substr positions in range. A part without leading digits
    // reads as 0, which the lower bounds reject.
    const int year = std::atoi(t.substr(0, 4).c_str());
    const int month = std::atoi(t.substr(4, 2).c_str());
    const int day = std::atoi(t.substr(6, 2).c_str());
    return year >= 2014 && year <= 2114 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::optional<std::string> DateDisplay(std::uint32_t stamp) {
    const std::string t = StampText(stamp);
    if (!IsValidDateText(t)) {
        return std::nullopt;
    }
    return "," + t.substr(0, 4) + "/" + t.substr(4, 2) + "/" + t.substr(6, 2);
}

std::optional<std::string> StampVersionDisplay(std::uint8_t low, std::uint8_t high) {
    // Bytes 0xDF 0x07 give 223 + 1792 = 2015, and 105 gives "1.05". From 10000 on there is no
    // text.
    const std::string t = std::to_string(low + 256 * high);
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

} // namespace versions
