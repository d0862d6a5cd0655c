// The platform's ports on Windows: the SERIALCOMM listing of the registry, followed
// by the extra names given by the caller.
#include "serial/PortLister.h"
#include "serial/RegistryPortLister.h"

#include <algorithm>

SystemPortLister::SystemPortLister(std::vector<std::string> extraPorts, std::string sysClassTty)
    : m_extra(std::move(extraPorts)), m_sysClassTty(std::move(sysClassTty)) {}

std::vector<std::string> SystemPortLister::ListPorts() {
    std::vector<std::string> ports = RegistryPortLister().ListPorts();
    for (const std::string& extra : m_extra) {
        const std::string name = NormalisePortName(extra);
        if (!name.empty() && std::find(ports.begin(), ports.end(), name) == ports.end()) {
            ports.push_back(name);
        }
    }
    return ports;
}

std::string NormalisePortName(const std::string& name) {
    // "\\.\COM12" and "COM12" name the same port; Open adds the prefix itself.
    const std::string prefix = "\\\\.\\";
    std::string n = name;
    if (n.rfind(prefix, 0) == 0) {
        n = n.substr(prefix.size());
    }
    if (n.empty() || n.find_first_of("\\/:") != std::string::npos) {
        return {};
    }
    return n;
}
