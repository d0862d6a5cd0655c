#include "station/PortIdentity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "serial/LowLatency.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kendral::station {

#ifdef _WIN32

bool PortExists(const std::string& name) {
    char target[512];
    return ::QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

PortInfo IdentifyPort(const std::string& name, const std::string& /*sysClassTty*/) {
    PortInfo info;
    info.name = name;
    info.path = "\\\\.\\" + name;
    info.kind = "serial";
    return info;
}

#else

namespace {

namespace fs = std::filesystem;

std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device above a tty's device in sysfs: the first parent with an idVendor.
void ReadUsbIdentity(const std::string& name, const std::string& sysClassTty, PortInfo& info) {
    std::error_code ec;
    fs::path dev = fs::canonical(fs::path(sysClassTty) / name / "device", ec);
    if (ec) {
        return;
    }
    for (int depth = 0; depth < 8 && dev.has_relative_path(); ++depth, dev = dev.parent_path()) {
        if (fs::exists(dev / "idVendor", ec)) {
            info.kind = "USB";
            info.vendorId = ReadLine(dev / "idVendor");
            info.productId = ReadLine(dev / "idProduct");
            info.manufacturer = ReadLine(dev / "manufacturer");
            info.product = ReadLine(dev / "product");
            info.serial = ReadLine(dev / "serial");
            return;
        }
    }
}

} // namespace

bool PortExists(const std::string& name) {
    struct stat st {};
    return ::stat(("/dev/" + name).c_str(), &st) == 0;
}

PortInfo IdentifyPort(const std::string& name, const std::string& sysClassTty) {
    PortInfo info;
    info.name = name;
    info.path = "/dev/" + name;
    info.kind = name.rfind("pts/", 0) == 0 ? "pseudo-terminal" : "serial";
    ReadUsbIdentity(name, sysClassTty, info);
    kendral::SystemLatencyDriver latency(sysClassTty);
    info.latencyTimerMs = latency.LatencyTimer(name);
    if (info.latencyTimerMs) {
        info.latencyChangeable = ::access(latency.LatencyTimerPath(name).c_str(), W_OK) == 0;
        info.latencyDriver = latency.DriverName(name);
    }
    return info;
}

#endif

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

} // namespace kendral::station
