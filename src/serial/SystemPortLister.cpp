/*
 * Builds the list of serial ports from the entries of one directory, in natural order, with the
 * caller's extra names after them. ListPorts drops entries without a device, sorts the rest, then
 * passes each extra through NormalisePortName, which strips a leading /dev/ and turns a name it
 * refuses into an empty string that is skipped. Nothing is kept between calls, so each one reads
 * the directory again.
 */
#include "serial/PortLister.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

SystemPortLister::SystemPortLister(std::vector<std::string> extraPorts, std::string sysClassTty)
    : m_extra(std::move(extraPorts)), m_sysClassTty(std::move(sysClassTty)) {}

namespace {

// Natural order: ttyS2 before ttyS10, ttyACM0 before ttyUSB0.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t ie = i;
            std::size_t je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) {
                ++ie;
            }
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) {
                ++je;
            }
            const std::string na = a.substr(i, ie - i);
            const std::string nb = b.substr(j, je - j);
            // Without leading zeros the longer run of digits is the larger number, so "2" sorts
            // before "10" with no conversion that could overflow.
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // One name is used up here; the one with less left sorts first. Equal names give false, as
    // std::sort requires.
    return a.size() - i < b.size() - j;
}

// A UART slot that the 8250 driver reserves without hardware behind it reports type 0.
bool IsPhantomUart(const fs::path& entry) {
    std::ifstream type(entry / "type");
    int t = -1;
    // A missing or unreadable type gives false, so such a port stays in the list.
    return (type >> t) && t == 0;
}

} // namespace

std::vector<std::string> SystemPortLister::ListPorts() {
    std::vector<std::string> ports;
    std::error_code ec;
    // An error ends the loop instead of throwing: if the directory is missing, only the extras are
    // returned.
    for (fs::directory_iterator it(m_sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        std::error_code lec;
        if (!fs::exists(entry / "device", lec) || IsPhantomUart(entry)) {
            continue;
        }
        ports.push_back(entry.filename().string());
    }
    std::sort(ports.begin(), ports.end(), NaturalLess);
    for (const std::string& extra : m_extra) {
        const std::string name = NormalisePortName(extra);
        if (!name.empty() && std::find(ports.begin(), ports.end(), name) == ports.end()) {
            ports.push_back(name);
        }
    }
    return ports;
}

std::string NormalisePortName(const std::string& name) {
    const std::string prefix = "/dev/";
    std::string n = name;
    if (n.rfind(prefix, 0) == 0) {
        n = n.substr(prefix.size());
    }
    // Names stay below /dev: no way up and out of it.
    if (n.empty() || n.front() == '/' || n.find("..") != std::string::npos) {
        return {};
    }
    return n;
}
