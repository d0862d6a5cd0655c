// The platform-independent half of CSerialPort: its clock. Open, Close, the reads,
// writes and the purge live in one backend file per platform; the timed reads and
// FindPort come from SerialLink.
#include "serial/CSerialPort.h"

#include "platform/Tick.h"

CSerialPort::CSerialPort() : m_tick(&platform::TickCount) {}

CSerialPort::~CSerialPort() {
    Close();
}

void CSerialPort::SetTickSource(std::function<std::uint32_t()> tick) {
    m_tick = tick ? std::move(tick) : std::function<std::uint32_t()>(&platform::TickCount);
}

std::uint32_t CSerialPort::Tick() const {
    return m_tick();
}

void CSerialPort::Pause(std::uint32_t ms) {
    platform::SleepMs(ms);
}
