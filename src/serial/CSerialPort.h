#pragma once
#include "serial/LowLatency.h"
#include "serial/NodeIdentity.h"
#include "serial/PortHolder.h"
#include "serial/PortLister.h"
#include "serial/PortResult.h"
#include "serial/SerialLink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kendral {

// Driver time-outs applied by Open, in milliseconds. A read of n bytes waits at most
// ReadTotalMultiplier * n + ReadTotalConstant, and returns early once ReadInterval
// passes between two bytes after the first.
struct CommTimeouts {
    std::uint32_t ReadInterval = 0;
    std::uint32_t ReadTotalMultiplier = 0;
    std::uint32_t ReadTotalConstant = 0;
    std::uint32_t WriteTotalMultiplier = 0;
    std::uint32_t WriteTotalConstant = 0;
};

// The driver time-outs of every open port: 10 ms per byte asked plus 50 ms for a
// read or a write, and 50 ms of silence after a byte end a read.
inline constexpr CommTimeouts kDriverTimeouts{50, 10, 50, 10, 50};

// Handle of an open port; kInvalidPortHandle when none is open.
using PortHandle = std::intptr_t;
inline constexpr PortHandle kInvalidPortHandle = -1;

// One serial port: opened by name at a given speed with 8N1 and fixed driver
// time-outs, synchronous byte and block I/O, timed reads, and the discovery of the
// port on which the device announces itself (FindPort, from SerialLink). While it is
// open on Linux, the driver is asked for low latency (docs/serial.md).
class CSerialPort : public kendral::SerialLink {
  public:
    CSerialPort();
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens the port by its short name ("ttyUSB0", "pts/4"; "/dev/" is prefixed) for
    // this object alone: PORT_IN_USE when another program (or another object) holds
    // it, and while it is open other programs cannot open it.
    int Open(const char* portName, std::uint32_t baudRate) override;
    // On POSIX also puts back the line settings Open found (speed, raw mode, "min",
    // "clocal"...), after every session: a tty keeps them when it is closed.
    void Close() override;
    void CloseAndRestore() override;

    int ReadByte(std::uint8_t& b) override;
    int ReadBlock(std::uint8_t* buf, int n) override;

    int WriteByte(int value) override;
    int WriteBlock(const std::uint8_t* buf, int n) override;

    // Discards everything received and not yet read (the purge of all four flags:
    // writes are synchronous, so there is never anything left to send).
    void Purge() override;

    bool IsOpen() const override { return m_hComm != kInvalidPortHandle; }
    int LastReadCount() const override { return m_lastReadCount; }
    // On Linux a port held for a run (HoldPort) stays open on a descriptor of its own,
    // without the lock, from the discovery that found the device to ReleasePort, with
    // the identity of its node: the device has left when that descriptor hangs up, or
    // when the name leads to no node or to another one (another USB device behind it).
    // Open of the held port then fails with PORT_DEVICE_LEFT. On Windows only the
    // hang-up of the open port counts.
    bool DeviceLeft() const override;
    void HoldPort(const std::string& name) override;
    void ReleasePort() override;

    std::uint32_t Tick() const override;
    void Pause(std::uint32_t ms) override;
    bool IdlePause(std::uint32_t ms, std::stop_token stop) override;

    // Source of TickCount for the timed reads (tests start it near the wrap).
    void SetTickSource(std::function<std::uint32_t()> tick);
    // Where Open looks for other programs that hold the port.
    void SetHolderSearch(kendral::PortHolderSearch search) { m_holderSearch = std::move(search); }
    // The driver operations behind the request for low latency that Open makes and
    // Close undoes (by default the system's).
    void SetLatencyDriver(std::shared_ptr<kendral::LatencyDriver> driver);

    PortHandle m_hComm = kInvalidPortHandle;
    CommTimeouts m_timeouts;
    std::uint32_t m_baudRate = 0; // line speed as last applied by Open

  protected:
#ifndef _WIN32
    // Every port opened at once and listened on together with one poll.
    bool ListensTogether() const override {
        return true;
    }
    int ListenTogether(const std::vector<std::string>& names, std::uint8_t expected,
                       std::uint32_t baudRate, std::int32_t tries, kendral::ProbeAnswer answer,
                       std::vector<bool>& heard) override;
#endif

  private:
    std::function<std::uint32_t()> m_tick;
    int m_lastReadCount = 0;
    bool m_deviceLeft = false; // a read or write since Open found the line hung up
    // The port held for a run (POSIX): its descriptor (-1: none), name and node.
    int m_heldFd = -1;
    std::string m_heldName;
    kendral::NodeIdentity m_heldNode;
    mutable bool m_heldLeft = false; // once seen, the held device stays gone
    // Whether the held port's device has left; false when none is held.
    bool HeldDeviceLeft() const;
    kendral::PortHolderSearch m_holderSearch;
    kendral::PortHolderFinder m_holders;
    std::shared_ptr<kendral::LatencyDriver> m_latency;
    kendral::LowLatencyRequest m_lowLatency;
    // Puts back the line settings that Open found; empty when none were taken.
    std::function<void()> m_restoreLine;
};

} // namespace kendral
