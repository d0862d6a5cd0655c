#pragma once
#include "serial/PortLister.h"

#include <string>
#include <vector>

// The serial ports that Windows lists under the key HARDWARE\DEVICEMAP\SERIALCOMM of
// HKEY_LOCAL_MACHINE, in registry order: each value there names one port; its name is the
// kernel device and is not used, its data is the port name that Open takes (COM3).
// Only built for Windows.
class RegistryPortLister : public PortLister {
  public:
    enum class Root { LocalMachine, CurrentUser };
    static constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    // Size of the buffers for a value's name and data; a value that does not fit
    // ends the listing.
    static constexpr unsigned kBufferSize = 260;

    explicit RegistryPortLister(std::string subKey = kSerialCommKey, Root root = Root::LocalMachine)
        : m_subKey(std::move(subKey)), m_root(root) {}

    std::vector<std::string> ListPorts() override;

  private:
    std::string m_subKey;
    Root m_root;
};
