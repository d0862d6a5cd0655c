#pragma once
#include "serial/PortLister.h"
#include "serial/PortResult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Handle of an open port; kInvalidPortHandle when none is open.
using PortHandle = std::intptr_t;
inline constexpr PortHandle kInvalidPortHandle = -1;

// One serial port: opened by name at a given speed with 8N1 and fixed driver
// time-outs, synchronous byte and block I/O, timed reads, and the discovery of the
// port on which the device announces itself (FindPort).
class CSerialPort {
  public:
    static constexpr int kMaxBlock = 132; // largest block a read may ask for
    static constexpr std::size_t kMaxPortNames = 64;

    CSerialPort();
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens the port by its short name ("ttyUSB0", "pts/4"; "/dev/" is prefixed).
    int Open(const char* portName, std::uint32_t baudRate);
    void Close();

    int ReadByte(std::uint8_t& b);
    int ReadBlock(std::uint8_t* buf, int n);
    bool TimedReadByte(std::uint32_t timeoutMs, std::uint8_t& b);
    bool TimedReadBlock(std::uint32_t timeoutMs, std::uint8_t* buf, int n);

    int WriteByte(int value);
    int WriteBlock(const std::uint8_t* buf, int n);

    // Discards everything received and not yet read (the purge of all four flags:
    // writes are synchronous, so there is never anything left to send).
    void Purge();

    int FindPort(std::uint8_t expected, std::uint32_t baudRate, std::int32_t tries);

    bool IsOpen() const { return m_hComm != kInvalidPortHandle; }

    // Where FindPort takes its list of ports from; by default the system's ports.
    void SetPortLister(std::shared_ptr<PortLister> lister);
    PortLister& GetPortLister() { return *m_lister; }

    // Source of TickCount for the timed reads (tests start it near the wrap).
    void SetTickSource(std::function<std::uint32_t()> tick);

    PortHandle m_hComm = kInvalidPortHandle;
    std::vector<std::string> m_portNames; // as listed by the last FindPort
    std::string m_currentPort;            // where the device last answered the probe
    CommTimeouts m_timeouts;
    std::uint32_t m_baudRate = 0; // line speed as last applied by Open

  private:
    std::uint32_t Tick() const;

    std::shared_ptr<PortLister> m_lister;
    std::function<std::uint32_t()> m_tick;
};
