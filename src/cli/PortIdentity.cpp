/*
 * Joins only the facts that were found, so missing USB strings leave no stray blanks, and a port
 * with none of them yields its kind alone.
 */
#include "cli/PortInfo.h"

namespace kendral::cli {

std::string PortIdentity(const PortInfo& info) {
    std::string s = info.kind;
    if (!info.vendorId.empty()) {
        s += " " + info.vendorId + ":" + info.productId;
    }
    for (const std::string* part : {&info.manufacturer, &info.product}) {
        if (!part->empty()) {
            s += " " + *part;
        }
    }
    if (!info.serial.empty()) {
        s += ", serial " + info.serial;
    }
    return s;
}

} // namespace kendral::cli
