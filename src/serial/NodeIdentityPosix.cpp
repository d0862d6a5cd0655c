/*
 * Identifies the node behind a port's path by its stat numbers and, where sysfs shows one, the USB
 * device above it. IdentifyNode resolves the path and hands the node's last component to
 * UsbDeviceOf, which climbs the sysfs tree.
 */
#include "serial/NodeIdentity.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kendral {

namespace fs = std::filesystem;

namespace {

// Empty when the file cannot be read, so an adapter without a serial still gets its bus and device
// numbers.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::string UsbDeviceOf(const std::string& name, const std::string& sysClassTty) {
    std::error_code ec;
    fs::path dev = fs::canonical(fs::path(sysClassTty) / name / "device", ec);
    if (ec) {
        return {};
    }
    // From .../1-2/1-2:1.0/ttyUSB0 two steps up reach 1-2, which has both files.
    for (int depth = 0; depth < 8 && dev.has_relative_path(); ++depth, dev = dev.parent_path()) {
        if (fs::exists(dev / "busnum", ec) && fs::exists(dev / "devnum", ec)) {
            return "bus " + FirstLine(dev / "busnum") + " device " + FirstLine(dev / "devnum") +
                   " serial " + FirstLine(dev / "serial");
        }
    }
    return {};
}

NodeIdentity IdentifyNode(const std::string& path, const std::string& sysClassTty) {
    NodeIdentity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return id;
    }
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.rdev = static_cast<std::uint64_t>(st.st_rdev);
    std::error_code ec;
    // Sysfs knows the tty by its kernel name, so links must be resolved first.
    const fs::path node = fs::canonical(path, ec);
    if (!ec) {
        id.usb = UsbDeviceOf(node.filename().string(), sysClassTty);
    }
    return id;
}

} // namespace kendral
