// The platform-independent half of CSerialPort: timed reads and port discovery.
// Open, Close, the reads, writes and the purge live in one backend file per platform.
#include "serial/CSerialPort.h"

#include "platform/Tick.h"

CSerialPort::CSerialPort()
    : m_lister(std::make_shared<SystemPortLister>()), m_tick(&platform::TickCount) {}

CSerialPort::~CSerialPort() {
    Close();
}

void CSerialPort::SetPortLister(std::shared_ptr<PortLister> lister) {
    m_lister = lister ? std::move(lister) : std::make_shared<SystemPortLister>();
}

void CSerialPort::SetTickSource(std::function<std::uint32_t()> tick) {
    m_tick = tick ? std::move(tick) : std::function<std::uint32_t()>(&platform::TickCount);
}

std::uint32_t CSerialPort::Tick() const {
    return m_tick();
}

namespace {

// Retries a read until it delivers or the time-out has passed. Each read waits in the
// driver (its own time-out); a closed port answers at once, so the rest of the
// time-out is slept instead of spun away.
template <typename Read>
bool RetryUntil(std::uint32_t timeoutMs, const std::function<std::uint32_t()>& tick, Read read) {
    const std::uint32_t start = tick();
    while (static_cast<std::uint32_t>(tick() - start) < timeoutMs) {
        const int r = read();
        if (r == PORT_OK) {
            return true;
        }
        if (r == PORT_NOT_OPEN) {
            const std::uint32_t elapsed = tick() - start;
            if (elapsed < timeoutMs) {
                platform::SleepMs(timeoutMs - elapsed);
            }
        }
    }
    return false;
}

} // namespace

bool CSerialPort::TimedReadByte(std::uint32_t timeoutMs, std::uint8_t& b) {
    return RetryUntil(timeoutMs, m_tick, [&] { return ReadByte(b); });
}

bool CSerialPort::TimedReadBlock(std::uint32_t timeoutMs, std::uint8_t* buf, int n) {
    return RetryUntil(timeoutMs, m_tick, [&] { return ReadBlock(buf, n); });
}

int CSerialPort::FindPort(std::uint8_t expected, std::uint32_t baudRate, std::int32_t tries) {
    constexpr std::uint8_t kProbeAnswer = 0xFE;

    std::vector<std::string> listed = m_lister->ListPorts();
    if (listed.size() > kMaxPortNames) {
        listed.resize(kMaxPortNames);
    }
    m_portNames = std::move(listed);
    if (m_portNames.empty()) {
        return PORT_NO_PORTS;
    }

    platform::SleepMs(100);

    // Listens for the probe byte on the open port, `tries` reads of 50 ms.
    auto listen = [&]() {
        for (std::int32_t i = 0; i < tries; ++i) {
            std::uint8_t b = 0;
            if (TimedReadByte(50, b) && b == expected) {
                return true;
            }
        }
        return false;
    };
    auto answer = [&]() {
        WriteByte(kProbeAnswer);
        WriteByte(kProbeAnswer);
        WriteByte(kProbeAnswer);
        Close();
    };

    // The port where the device answered last time is tried first.
    if (!m_currentPort.empty()) {
        const std::string remembered = m_currentPort;
        if (Open(remembered.c_str(), baudRate) == PORT_OK && listen()) {
            answer();
            return PORT_OK;
        }
    }

    for (const std::string& name : m_portNames) {
        if (Open(name.c_str(), baudRate) == PORT_OK && listen()) {
            m_currentPort = name;
            answer();
            return PORT_OK;
        }
    }
    return PORT_NOT_OPEN;
}
