// The platform-independent half of CSerialPort: its clock. Open, Close, the reads,
// writes and the purge live in one backend file per platform; the timed reads and
// FindPort come from SerialLink.
#include "serial/CSerialPort.h"

#include "platform/Tick.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kendral {

CSerialPort::CSerialPort()
    : m_tick(&platform::TickCount), m_latency(std::make_shared<kendral::SystemLatencyDriver>()) {}

void CSerialPort::SetLatencyDriver(std::shared_ptr<kendral::LatencyDriver> driver) {
    m_latency = driver ? std::move(driver) : std::make_shared<kendral::SystemLatencyDriver>();
}

CSerialPort::~CSerialPort() {
    Close();
    ReleasePort();
}

bool CSerialPort::DeviceLeft() const {
    return m_deviceLeft || HeldDeviceLeft();
}

void CSerialPort::CloseAndRestore() {
    if (IsOpen() && m_restoreLine) {
        m_restoreLine();
    }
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

bool CSerialPort::IdlePause(std::uint32_t ms, std::stop_token stop) {
    // Sleeps on a condition variable that only the stop request wakes: no polling, and
    // the stop ends the pause at once.
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock held(lock);
    return !wake.wait_for(held, stop, std::chrono::milliseconds(ms),
                          [&stop] { return stop.stop_requested(); });
}

} // namespace kendral
