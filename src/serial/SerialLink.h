#pragma once
#include "serial/PortLister.h"
#include "serial/PortResult.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace kendral {

// The line to the device as the protocol code sees it: open a port by name at a speed,
// synchronous writes, reads bound by the driver's time-outs, a purge of what was
// received, and the link's own clock. CSerialPort is the real one; tests run the same
// code on a link whose clock is virtual.
//
// The timed reads and the discovery of the port on which the device announces itself
// are built here from those operations, so that every link behaves alike.
class SerialLink {
  public:
    static constexpr int kMaxBlock = 132; // largest block a read may ask for
    static constexpr std::size_t kMaxPortNames = 64;
    static constexpr std::uint8_t kProbeAnswer = 0xFE; // FindPort answers the probe with it

    SerialLink();
    virtual ~SerialLink() = default;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Opens the port by its short name ("ttyUSB0", "pts/4") with 8N1 and the driver
    // time-outs: a read of n bytes ends after 10 * n + 50 ms, or 50 ms after a byte.
    // PORT_IN_USE when another program holds the port.
    virtual int Open(const char* portName, std::uint32_t baudRate) = 0;
    virtual void Close() = 0;
    // Closes the port and puts its line settings back as Open found them: a port on
    // which no device answered is left as it was.
    virtual void CloseAndRestore() = 0;
    virtual bool IsOpen() const = 0;

    virtual int ReadByte(std::uint8_t& b) = 0;
    virtual int ReadBlock(std::uint8_t* buf, int n) = 0;
    virtual int WriteByte(int value) = 0;
    // Returns the number of bytes written, or PORT_WRITE_ERROR when none were.
    virtual int WriteBlock(const std::uint8_t* buf, int n) = 0;
    // Discards everything received and not yet read.
    virtual void Purge() = 0;
    // How many bytes the last ReadBlock that returned PORT_OK delivered: a block read
    // may end with fewer bytes than it asked for. 0 when the link does not tell.
    virtual int LastReadCount() const { return 0; }

    // True when a read or write since the last Open found the line hung up
    // (PORT_DEVICE_LEFT): the device left the line, which silence never says. While the
    // link follows a device (below), also once that device has left its port.
    virtual bool DeviceLeft() const { return false; }

    // ---- one device for a whole run ----
    // From FollowDevice on, the link follows one device: the next discovery that finds
    // the device fixes its port (FollowedPort) and has the backend hold it (HoldPort),
    // and later discoveries listen on that port alone. The backend then tells in
    // DeviceLeft when the device the run began with has left the port (its held line
    // hung up, the node gone or another one), whatever answers under the name after it.
    // Calls nest; the last StopFollowing lets the port go (ReleasePort).
    void FollowDevice();
    void StopFollowing();
    const std::string& FollowedPort() const { return m_followedPort; }
    // The backend's side: keep the port's device in view until ReleasePort. The
    // default keeps nothing.
    virtual void HoldPort(const std::string& name) { static_cast<void>(name); }
    virtual void ReleasePort() {}

    // Milliseconds on the link's monotonic clock, truncated to 32 bits.
    virtual std::uint32_t Tick() const = 0;
    // Waits the given time on the link's clock.
    virtual void Pause(std::uint32_t ms) = 0;
    // The pause of a thread that does not hold the port (the connection watcher between
    // its passes): the given time on the link's clock, cut short as soon as `stop` is
    // requested. Returns false when the stop ended it.
    virtual bool IdlePause(std::uint32_t ms, std::stop_token stop) = 0;

    // Reads until the read delivers or timeoutMs has passed on the link's clock; false
    // at once when the line hung up (DeviceLeft then says so).
    bool TimedReadByte(std::uint32_t timeoutMs, std::uint8_t& b);
    bool TimedReadBlock(std::uint32_t timeoutMs, std::uint8_t* buf, int n);

    // Lists the ports, then listens on each (the port remembered last first) for the
    // expected byte, `tries` reads of 50 ms, and answers it with FE FE FE. The port is
    // closed afterwards; its name is in m_currentPort. A port that does not answer is
    // closed with its line settings put back; one that another program holds is
    // passed over. While the link follows a device whose port is known, only that port
    // is listened on.
    int FindPort(std::uint8_t expected, std::uint32_t baudRate, std::int32_t tries);
    // Listens on one port as FindPort does, without answering: true when the expected
    // byte came. The port is closed afterwards with its line settings put back;
    // m_currentPort and m_portNames are not touched.
    bool HearsOn(const std::string& name, std::uint8_t expected, std::uint32_t baudRate,
                 std::int32_t tries);

    // Where FindPort takes its list of ports from; by default the system's ports.
    void SetPortLister(std::shared_ptr<PortLister> lister);
    PortLister& GetPortLister() { return *m_lister; }
    std::shared_ptr<PortLister> SharedPortLister() const { return m_lister; }

    std::vector<std::string> m_portNames; // as listed by the last FindPort
    std::string m_currentPort;            // where the device last answered the probe

  private:
    // Opens the port and listens; a port that opened but stayed silent is closed with
    // its line settings put back, one where the byte came is left open.
    bool OpenAndListen(const std::string& name, std::uint8_t expected, std::uint32_t baudRate,
                       std::int32_t tries);
    // FE FE FE on the open port, which is then closed; a device followed whose port is
    // not known yet is now on m_currentPort.
    void AnswerProbe();

    std::shared_ptr<PortLister> m_lister;
    int m_following = 0;        // FollowDevice calls not yet ended
    std::string m_followedPort; // where the followed device was found; empty before
};

// Follows one device on `link` for the life of the object (SerialLink::FollowDevice).
class FollowedDevice {
  public:
    explicit FollowedDevice(SerialLink& link) : m_link(link) { m_link.FollowDevice(); }
    ~FollowedDevice() { m_link.StopFollowing(); }
    FollowedDevice(const FollowedDevice&) = delete;
    FollowedDevice& operator=(const FollowedDevice&) = delete;

  private:
    SerialLink& m_link;
};

} // namespace kendral
