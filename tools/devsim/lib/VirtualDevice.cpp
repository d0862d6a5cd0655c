/*
 * Puts a DeviceControl face on a PtyServer: the constructor makes the one server, and each later
 * call is handed straight to it, so no device state or locking lives in this class. TimingOf
 * stands apart and turns the options into protocol timing.
 */
#include "VirtualDevice.h"

#include "PtyServer.h"

#include <algorithm>

namespace kendral::devsim {

// VirtualLink's Line builds its protocol from this as well, so a change here also reaches devices
// that have no pty.
ProtocolTiming TimingOf(const VirtualDeviceOptions& options) {
    ProtocolTiming t;
    t.eraseBusyBytes = std::max(0, options.eraseBusyBytes);
    t.eraseInterval = std::chrono::milliseconds(std::max(0, options.eraseIntervalMs));
    // Added to the default wait, not put in its place: 200 lengthens it by 200 ms, while 0 or -50
    // leaves it as it was.
    t.synWait += std::chrono::milliseconds(std::max(0, options.synWaitMs));
    return t;
}

VirtualDevice::VirtualDevice(Options opts) : m_server(std::make_unique<PtyServer>(opts)) {}

// Defaulted here because unique_ptr needs the complete PtyServer to delete it, and the header only
// forward-declares that class.
VirtualDevice::~VirtualDevice() = default;

const std::string& VirtualDevice::PortName() const {
    return m_server->PortName();
}

void VirtualDevice::Unplug() {
    m_server->SetPlugged(false);
}

void VirtualDevice::PlugIn() {
    m_server->SetPlugged(true);
}

bool VirtualDevice::Plugged() const {
    return m_server->Plugged();
}

void VirtualDevice::SetState(const DeviceState& state) {
    m_server->SetState(state);
}

DeviceState VirtualDevice::State() const {
    return m_server->State();
}

void VirtualDevice::SetVersionOnWrite(const std::string& part, int version) {
    m_server->SetVersionOnWrite(part, version);
}

void VirtualDevice::AddFault(const std::string& rule) {
    m_server->AddFault(rule);
}

void VirtualDevice::ClearFaults() {
    m_server->ClearFaults();
}

std::vector<std::uint8_t> VirtualDevice::Stored(const std::string& part) const {
    return m_server->Stored(part);
}

int VirtualDevice::Served(const std::string& command) const {
    return m_server->Served(command);
}

bool VirtualDevice::WaitServed(const std::string& command, int count,
                               std::chrono::milliseconds timeout) const {
    return m_server->WaitServed(command, count, timeout);
}

std::vector<std::string> VirtualDevice::Transcript() const {
    return m_server->Transcript();
}

std::uint32_t VirtualDevice::LineSpeed() const {
    return m_server->LineSpeed();
}

// The server object outlives the hang-up, so m_server stays valid for later calls.
void VirtualDevice::HangUp() {
    m_server->HangUp();
}

} // namespace kendral::devsim
