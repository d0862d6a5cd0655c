/*
 * Connects a test to its devices either through a VirtualLink or through a CSerialPort. The
 * constructor fills exactly one of m_virtual and m_port, and the methods that differ by transport
 * branch on whether m_virtual is set. m_devices holds non-owning pointers in order of adding for
 * both kinds, so the transcript needs no branch.
 */
#include "support/TestLine.h"

#include "serial/PortLister.h"

#include <thread>

using kendral::CSerialPort;

namespace devsim = kendral::devsim;

TestLine::TestLine(Transport transport) : m_transport(transport) {
    if (transport == Transport::Virtual) {
        m_virtual = std::make_unique<devsim::VirtualLink>();
    } else {
        m_port = std::make_unique<CSerialPort>();
        m_port->SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{}));
    }
}

TestLine::~TestLine() {
    // Members die in reverse order, m_ptyDevices before m_port, so the link is closed while its
    // devices still exist.
    Link().Close();
}

devsim::DeviceControl& TestLine::AddDevice(devsim::VirtualDeviceOptions options) {
    if (m_virtual) {
        m_devices.push_back(&m_virtual->AddDevice(std::move(options)));
        return *m_devices.back();
    }
    m_ptyDevices.push_back(std::make_unique<devsim::VirtualDevice>(std::move(options)));
    // The raw pointer survives growth of m_ptyDevices, because only the unique_ptr moves.
    m_devices.push_back(m_ptyDevices.back().get());
    std::vector<std::string> names;
    for (const auto* device : m_devices) {
        names.push_back(device->PortName());
    }
    // The lister's names are fixed, so each addition installs a complete new list.
    m_port->SetPortLister(std::make_shared<FixedPortLister>(std::move(names)));
    return *m_devices.back();
}

kendral::SerialLink& TestLine::Link() {
    if (m_virtual) {
        return *m_virtual;
    }
    return *m_port;
}

bool TestLine::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds budget) {
    if (m_virtual) {
        return m_virtual->RunUntil(done, budget);
    }
    const auto until = std::chrono::steady_clock::now() + budget;
    // The condition is tested before the clock, so it runs at least once even with a zero budget.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void TestLine::RunFor(std::chrono::milliseconds d) {
    if (m_virtual) {
        m_virtual->RunFor(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

std::string TestLine::TranscriptText() const {
    std::string out;
    for (const auto* device : m_devices) {
        for (const std::string& line : device->Transcript()) {
            out += line + "\n";
        }
    }
    return out;
}
