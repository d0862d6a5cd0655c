/*
 * Turns image versions, DB stamps and model codes into window texts, falling back to a fixed
 * placeholder where a stamp or code has no valid form.
 */
#include "package/PackageDisplay.h"

#include "package/PackageFormat.h"
#include "protocol/ModelTable.h"
#include "protocol/Versions.h"

#include <cstdio>

namespace kendral::package::display {

std::string ImageVersion(unsigned version, bool withDot) {
    char buf[16];
    // The 3 is a minimum width, not a limit: 7 gives "007" and 1023 gives "1023".
    std::snprintf(buf, sizeof buf, withDot ? "%03u." : "%03u", version);
    return buf;
}

std::string DbStamp(std::uint8_t kind, std::uint32_t stamp) {
    std::optional<std::string> shown;
    switch (kind) {
    case format::kDbKindDate:
    case format::kDbKindFile:
        shown = kendral::protocol::versions::DateDisplay(stamp);
        break;
    case format::kDbKindHundredths:
        if (kendral::protocol::versions::IsValidHundredthsStamp(stamp)) {
            shown = kendral::protocol::versions::HundredthsDisplay(stamp);
        }
        break;
    default:
        break;
    }
    // Still empty here for an unknown kind or a hundredths stamp out of range.
    return shown.value_or(kRejectedDb);
}

std::string ModelName(std::uint8_t code) {
    return kendral::protocol::models::ModelName(code).value_or(kRejectedModel);
}

} // namespace kendral::package::display
