/*
 * Passes each call to the line first and then records it with its outcome, so the log is in the
 * order in which calls finished. The lock covers the list of operations and not the call on the
 * line, so Ops can be read from another thread while a read is waiting.
 */
#include "support/TrafficLog.h"

#include "serial/PortResult.h"

void TrafficLog::Add(Op op) {
    std::lock_guard lock(m_lock);
    m_ops.push_back(std::move(op));
}

// Returns a copy, which later traffic does not change.
std::vector<TrafficLog::Op> TrafficLog::Ops() const {
    std::lock_guard lock(m_lock);
    return m_ops;
}

int TrafficLog::Open(const char* portName, std::uint32_t baudRate) {
    const int r = ForwardingLink::Open(portName, baudRate);
    Add({Op::Kind::Open, baudRate, 0, r == PORT_OK, {}});
    return r;
}

void TrafficLog::CloseAndRestore() {
    ForwardingLink::CloseAndRestore();
    Add({Op::Kind::Close, 0, 0, true, {}});
}

void TrafficLog::Close() {
    ForwardingLink::Close();
    Add({Op::Kind::Close, 0, 0, true, {}});
}

int TrafficLog::ReadByte(std::uint8_t& b) {
    const int r = ForwardingLink::ReadByte(b);
    // A failed read is kept with no bytes, so the content of b is not taken for received data.
    Add({Op::Kind::Read, 0, 1, r == PORT_OK,
         r == PORT_OK ? std::vector<std::uint8_t>{b} : std::vector<std::uint8_t>{}});
    return r;
}

int TrafficLog::ReadBlock(std::uint8_t* buf, int n) {
    // The line does not tell how many bytes a block read filled: only that it read.
    const int r = ForwardingLink::ReadBlock(buf, n);
    Add({Op::Kind::Read, 0, n, r == PORT_OK, {}});
    return r;
}

int TrafficLog::WriteByte(int value) {
    const int r = ForwardingLink::WriteByte(value);
    // Records the low byte only: 0x141 is logged as 0x41.
    Add({Op::Kind::Write, 0, 0, r == PORT_OK, {static_cast<std::uint8_t>(value)}});
    return r;
}

int TrafficLog::WriteBlock(const std::uint8_t* buf, int n) {
    const int r = ForwardingLink::WriteBlock(buf, n);
    // Success is a positive result here, not PORT_OK as in the other calls. A zero or negative n
    // is logged as an empty write.
    Add({Op::Kind::Write, 0, 0, r > 0, std::vector<std::uint8_t>(buf, buf + (n > 0 ? n : 0))});
    return r;
}

void TrafficLog::Purge() {
    ForwardingLink::Purge();
    Add({Op::Kind::Purge, 0, 0, true, {}});
}
