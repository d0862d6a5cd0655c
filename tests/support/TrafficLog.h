#pragma once
// The tool's side of a line, recorded: every open, close, write, read and purge in the
// order the tool made them, each passed on to the line underneath.
#include "serial/ForwardingLink.h"

#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

class TrafficLog : public kendral::ForwardingLink {
  public:
    struct Op {
        enum class Kind { Open, Close, Write, Read, Purge };
        Kind kind;
        std::uint32_t baud = 0;          // Open
        int asked = 0;                   // Read: bytes asked
        bool ok = false;                 // Open, Read: PORT_OK
        std::vector<std::uint8_t> bytes; // Write: sent; Read: received
    };

    // The line stays the caller's and must outlive the log's use.
    explicit TrafficLog(kendral::SerialLink& line) : ForwardingLink(line) {}

    int Open(const char* portName, std::uint32_t baudRate) override;
    void Close() override;
    void CloseAndRestore() override;
    int ReadByte(std::uint8_t& b) override;
    int ReadBlock(std::uint8_t* buf, int n) override;
    int WriteByte(int value) override;
    int WriteBlock(const std::uint8_t* buf, int n) override;
    void Purge() override;

    std::vector<Op> Ops() const;

  private:
    void Add(Op op);

    mutable std::mutex m_lock;
    std::vector<Op> m_ops;
};
