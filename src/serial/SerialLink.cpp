// The operations every link shares: timed reads and port discovery.
#include "serial/SerialLink.h"

namespace kendral {

namespace {

constexpr std::uint32_t kListenReadMs = 50; // one listening read of FindPort
constexpr std::uint32_t kSettleMs = 100;    // pause after listing, before the first open

// Retries a read until it delivers or the time-out has passed. Each read waits in the
// driver (its own time-out); a closed port answers at once, so the rest of the
// time-out is slept instead of spun away. A line that hung up ends the wait at once.
template <typename Read> bool RetryUntil(SerialLink& link, std::uint32_t timeoutMs, Read read) {
    const std::uint32_t start = link.Tick();
    while (static_cast<std::uint32_t>(link.Tick() - start) < timeoutMs) {
        const int r = read();
        if (r == PORT_OK) {
            return true;
        }
        if (r == PORT_DEVICE_LEFT) {
            return false; // nothing more will come: the device left the line
        }
        if (r == PORT_NOT_OPEN) {
            const std::uint32_t elapsed = link.Tick() - start;
            if (elapsed < timeoutMs) {
                link.Pause(timeoutMs - elapsed);
            }
        }
    }
    return false;
}

} // namespace

SerialLink::SerialLink() : m_lister(std::make_shared<SystemPortLister>()) {}

void SerialLink::SetPortLister(std::shared_ptr<PortLister> lister) {
    m_lister = lister ? std::move(lister) : std::make_shared<SystemPortLister>();
}

bool SerialLink::TimedReadByte(std::uint32_t timeoutMs, std::uint8_t& b) {
    return RetryUntil(*this, timeoutMs, [&] { return ReadByte(b); });
}

bool SerialLink::TimedReadBlock(std::uint32_t timeoutMs, std::uint8_t* buf, int n) {
    return RetryUntil(*this, timeoutMs, [&] { return ReadBlock(buf, n); });
}

bool SerialLink::OpenAndListen(const std::string& name, std::uint8_t expected,
                               std::uint32_t baudRate, std::int32_t tries) {
    if (Open(name.c_str(), baudRate) != PORT_OK) {
        return false; // missing, or held by another program
    }
    for (std::int32_t i = 0; i < tries; ++i) {
        std::uint8_t b = 0;
        if (TimedReadByte(kListenReadMs, b) && b == expected) {
            return true;
        }
    }
    CloseAndRestore();
    return false;
}

bool SerialLink::HearsOn(const std::string& name, std::uint8_t expected, std::uint32_t baudRate,
                         std::int32_t tries) {
    if (!OpenAndListen(name, expected, baudRate, tries)) {
        return false;
    }
    CloseAndRestore();
    return true;
}

void SerialLink::AnswerProbe() {
    WriteByte(kProbeAnswer);
    WriteByte(kProbeAnswer);
    WriteByte(kProbeAnswer);
    Close();
    if (m_following > 0 && m_followedPort.empty()) {
        m_followedPort = m_currentPort;
        HoldPort(m_followedPort);
    }
}

void SerialLink::FollowDevice() {
    if (m_following++ == 0) {
        m_followedPort.clear();
    }
}

void SerialLink::StopFollowing() {
    if (m_following > 0 && --m_following == 0) {
        m_followedPort.clear();
        ReleasePort();
    }
}

int SerialLink::FindPort(std::uint8_t expected, std::uint32_t baudRate, std::int32_t tries) {
    if (!m_followedPort.empty()) {
        // The device the run follows is where the run found it.
        Pause(kSettleMs);
        if (!OpenAndListen(m_followedPort, expected, baudRate, tries)) {
            return PORT_NOT_OPEN;
        }
        m_currentPort = m_followedPort;
        AnswerProbe();
        return PORT_OK;
    }
    std::vector<std::string> listed = m_lister->ListPorts();
    if (listed.size() > kMaxPortNames) {
        listed.resize(kMaxPortNames);
    }
    m_portNames = std::move(listed);
    if (m_portNames.empty()) {
        return PORT_NO_PORTS;
    }

    Pause(kSettleMs);

    auto probe = [&](const std::string& name) {
        return OpenAndListen(name, expected, baudRate, tries);
    };

    // The port where the device answered last time is tried first.
    if (!m_currentPort.empty()) {
        const std::string remembered = m_currentPort;
        if (probe(remembered)) {
            m_currentPort = remembered;
            AnswerProbe();
            return PORT_OK;
        }
    }

    for (const std::string& name : m_portNames) {
        if (probe(name)) {
            m_currentPort = name;
            AnswerProbe();
            return PORT_OK;
        }
    }
    return PORT_NOT_OPEN;
}

} // namespace kendral
