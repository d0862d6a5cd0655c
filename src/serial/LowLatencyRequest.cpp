// The request for low latency and its undo; the system's driver is in
// LatencyDriverPosix.cpp (and has nothing to offer on Windows).
#include "serial/LowLatency.h"

namespace kendral {

void LowLatencyRequest::Apply(LatencyDriver& driver, int fd, const std::string& portName) {
    m_fd = fd;
    m_portName = portName;
    m_flagWas.reset();
    m_timerWas.reset();
    if (const auto flag = driver.LowLatency(fd); flag && !*flag && driver.SetLowLatency(fd, true)) {
        m_flagWas = false;
    }
    if (const auto timer = driver.LatencyTimer(portName);
        timer && *timer > kTimerMs && driver.SetLatencyTimer(portName, kTimerMs)) {
        m_timerWas = *timer;
    }
}

void LowLatencyRequest::Undo(LatencyDriver& driver) {
    if (m_timerWas) {
        driver.SetLatencyTimer(m_portName, *m_timerWas);
    }
    if (m_flagWas) {
        driver.SetLowLatency(m_fd, *m_flagWas);
    }
    m_fd = -1;
    m_flagWas.reset();
    m_timerWas.reset();
}

std::string LatencyUdevRule(const std::string& driverName) {
    return "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"" +
           (driverName.empty() ? std::string("ftdi_sio") : driverName) +
           "\", ATTR{latency_timer}=\"1\"";
}

} // namespace kendral
