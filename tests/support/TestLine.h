#pragma once
// The line a test's tool talks over and the virtual devices at its far end: the ports
// of a line in virtual time (the default: no pseudo-terminal, no sleeping), or
// pseudo-terminals reached through the real serial port (the end-to-end tests).
#include "DeviceControl.h"
#include "VirtualDevice.h"
#include "VirtualLink.h"
#include "serial/CSerialPort.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class Transport { Virtual, Pty };

class TestLine {
  public:
    explicit TestLine(Transport transport = Transport::Virtual);
    ~TestLine();
    TestLine(const TestLine&) = delete;
    TestLine& operator=(const TestLine&) = delete;

    Transport GetTransport() const { return m_transport; }

    // A device on a port of its own; the link lists every device's port, in order.
    kendral::devsim::DeviceControl& AddDevice(kendral::devsim::VirtualDeviceOptions options = {});
    kendral::devsim::DeviceControl& Device(std::size_t index = 0) { return *m_devices.at(index); }

    // The tool's side: the virtual line, or a CSerialPort.
    kendral::SerialLink& Link();
    // The virtual line; null on pseudo-terminals.
    kendral::devsim::VirtualLink* Virtual() { return m_virtual.get(); }

    // Waits until `done` holds. On the virtual line the threads' idle pauses go on,
    // one at a time, within `budget` of virtual time; on pseudo-terminals `done` is
    // looked at every 10 ms for `budget` of real time.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds budget);
    // Lets `d` pass on the line's clock.
    void RunFor(std::chrono::milliseconds d);

    // Every device's transcript, one line each, for failure messages.
    std::string TranscriptText() const;

  private:
    Transport m_transport;
    std::unique_ptr<kendral::devsim::VirtualLink> m_virtual;
    std::unique_ptr<kendral::CSerialPort> m_port;
    std::vector<std::unique_ptr<kendral::devsim::VirtualDevice>> m_ptyDevices;
    std::vector<kendral::devsim::DeviceControl*> m_devices;
};
