#pragma once
#include <optional>
#include <string>

namespace kendral {

// What the driver of a serial port offers so that short answers are handed over at
// once. USB serial adapters hold received bytes back until their buffer fills or their
// latency timer (16 ms by default on the common ones) runs out; the protocol waits for
// a one-byte answer after every block.
class LatencyDriver {
  public:
    virtual ~LatencyDriver() = default;
    // The serial driver's low-latency flag of an open port; none where the driver has
    // none (a pseudo-terminal).
    virtual std::optional<bool> LowLatency(int fd) = 0;
    virtual bool SetLowLatency(int fd, bool on) = 0;
    // The adapter's latency timer in ms, by the port's short name (ttyUSB0); none where
    // the port has none.
    virtual std::optional<int> LatencyTimer(const std::string& portName) = 0;
    virtual bool SetLatencyTimer(const std::string& portName, int ms) = 0;
};

// The system's: the flag through TIOCGSERIAL / TIOCSSERIAL (ASYNC_LOW_LATENCY), the
// timer in <sysClassTty>/<name>/device/latency_timer.
class SystemLatencyDriver : public LatencyDriver {
  public:
    explicit SystemLatencyDriver(std::string sysClassTty = "/sys/class/tty");

    std::optional<bool> LowLatency(int fd) override;
    bool SetLowLatency(int fd, bool on) override;
    std::optional<int> LatencyTimer(const std::string& portName) override;
    bool SetLatencyTimer(const std::string& portName, int ms) override;

    // The file of the adapter's latency timer, and the name of its driver (ftdi_sio);
    // empty where there is none.
    std::string LatencyTimerPath(const std::string& portName) const;
    std::string DriverName(const std::string& portName) const;

  private:
    std::string m_sysClassTty;
};

// Low latency asked for when a port is opened and put back when it is closed. A port
// that does not support it, or a setting this user may not change, is left as it is.
class LowLatencyRequest {
  public:
    static constexpr int kTimerMs = 1;

    void Apply(LatencyDriver& driver, int fd, const std::string& portName);
    // Puts back what Apply changed; the port must still be open.
    void Undo(LatencyDriver& driver);

  private:
    int m_fd = -1;
    std::string m_portName;
    std::optional<bool> m_flagWas; // set when Apply changed the flag
    std::optional<int> m_timerWas; // set when Apply changed the timer
};

// The udev rule that sets the latency timer of every adapter of the driver to 1 ms.
std::string LatencyUdevRule(const std::string& driverName);

} // namespace kendral
