#include "package/PackageDisplay.h"

#include "device/ModelTable.h"

#include <cstdio>

namespace pkgdisplay {

std::string ImageVersion(unsigned version, bool withDot) {
    char buf[16];
    std::snprintf(buf, sizeof buf, withDot ? "%03u." : "%03u", version);
    return buf;
}

std::string DbDate(const std::string& text) {
    if (text.size() < 8) {
        return kRejectedDb;
    }
    return "," + text.substr(0, 4) + "/" + text.substr(4, 2) + "/" + text.substr(6, 2);
}

std::string DbHundredths(const std::string& text) {
    switch (text.size()) {
    case 1:
        return "0.0" + text;
    case 2:
        return "0." + text;
    case 3:
        return text.substr(0, 1) + "." + text.substr(1);
    case 4:
        return text.substr(0, 2) + "." + text.substr(2);
    default:
        return text;
    }
}

std::string ModelName(std::uint8_t code) {
    return models::ModelName(code).value_or(kRejectedModel);
}

} // namespace pkgdisplay
