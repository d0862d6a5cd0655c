#pragma once
#include <memory>
#include <string>
#include <vector>

// Lists the serial ports that discovery probes, as names that CSerialPort::Open takes
// (ttyUSB0, pts/4), in a stable order.
class PortLister {
  public:
    virtual ~PortLister() = default;
    virtual std::vector<std::string> ListPorts() = 0;
};

// The platform's ports (on Linux each /sys/class/tty entry backed by a device,
// without the phantom 8250 slots), followed by extra names given by the caller
// (the settings file, the console's --port). Duplicates are dropped, first one wins.
class SystemPortLister : public PortLister {
  public:
    explicit SystemPortLister(std::vector<std::string> extraPorts = {},
                              std::string sysClassTty = "/sys/class/tty");
    std::vector<std::string> ListPorts() override;

    void SetExtraPorts(std::vector<std::string> extraPorts) { m_extra = std::move(extraPorts); }
    const std::vector<std::string>& ExtraPorts() const { return m_extra; }

  private:
    std::vector<std::string> m_extra;
    std::string m_sysClassTty;
};

// A fixed list: tests and callers that know their ports.
class FixedPortLister : public PortLister {
  public:
    explicit FixedPortLister(std::vector<std::string> ports) : m_ports(std::move(ports)) {}
    std::vector<std::string> ListPorts() override { return m_ports; }

  private:
    std::vector<std::string> m_ports;
};

// Turns what a user types (pts/4, ttyUSB0, /dev/ttyUSB0) into the name Open takes.
std::string NormalisePortName(const std::string& name);
