// What the settings hold beyond plain values, the same on every platform: read through
// ReadString, which each platform's file provides.
#include "platform/Settings.h"

namespace kendral::platform {

// "extra ports": names separated by commas, spaces or tabs.
std::vector<std::string> Settings::ReadExtraPorts() const {
    const std::string value = ReadString(kSectionSerial, kKeyExtraPorts, "");
    std::vector<std::string> ports;
    std::string current;
    for (const char c : value + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!current.empty()) {
                ports.push_back(current);
                current.clear();
            }
        } else {
            current += c;
        }
    }
    return ports;
}

} // namespace kendral::platform
