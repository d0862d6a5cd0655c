// The steps of the framed dialogue with the device and the command exchange of a query.
#include "device/CommandExchange.h"

#include <algorithm>

namespace exchange {

bool DiscoverDevice(kendral::SerialLink& port, std::int32_t tries) {
    return port.FindPort(kProbeByte, kProbeBaud, tries) == PORT_OK;
}

// Reopens the port named in m_currentPort at the working speed; the name is copied first, so the
// pointer given to Open does not depend on that member.
void OpenWorkingLine(kendral::SerialLink& port) {
    const std::string name = port.m_currentPort;
    port.Open(name.c_str(), kLineBaud);
}

void SendToken(kendral::SerialLink& port, const Token& token) {
    for (const std::uint8_t b : token) {
        port.WriteByte(b);
    }
}

bool ReceiveToken(kendral::SerialLink& port, std::uint32_t timeoutMs, const Token& expected) {
    // Blanks first: no token contains one, so a reply that arrives short never matches.
    Token reply;
    reply.fill(' ');
    if (!port.TimedReadBlock(timeoutMs, reply.data(), static_cast<int>(reply.size()))) {
        return false;
    }
    return reply == expected;
}

// Returns how many bytes arrived, which may be fewer than n; the caller has to compare.
int ReceiveBytes(kendral::SerialLink& port, std::uint32_t timeoutMs, std::uint8_t* buf, int n) {
    const std::uint32_t start = port.Tick();
    int got = 0;
    while (got < n) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32.
        const std::uint32_t elapsed = port.Tick() - start;
        const std::uint32_t left = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
        // The first byte within the time-out; the rest of a reply that has begun may
        // also come within the line's gap after the byte before it.
        const std::uint32_t wait = got == 0 ? left : std::max(left, kReplyGapMs);
        // With a time-out of 100 ms and 90 gone, a first byte gets 10 ms more, a later one at
        // least kReplyGapMs. The whole call can therefore last longer than timeoutMs.
        if (wait == 0 || !port.TimedReadByte(wait, buf[got])) {
            break;
        }
        ++got;
    }
    return got;
}

bool ReceiveAck(kendral::SerialLink& port, std::uint32_t timeoutMs) {
    std::uint8_t b = 0;
    return port.TimedReadByte(timeoutMs, b) && b == kAck;
}

bool SynHandshake(kendral::SerialLink& port, std::uint32_t timeoutMs) {
    SendToken(port, kSyn);
    return ReceiveToken(port, timeoutMs, kSyn);
}

// Finds the device, opens the working line and checks that the SYN token is echoed. Unless
// onMissing is kStop, a failed search does not end it: the port is closed and the handshake is
// tried on the current port anyway.
BeginResult BeginDialogue(kendral::SerialLink& port, std::int32_t tries, std::uint32_t synTimeoutMs,
                          OnMissingDevice onMissing) {
    if (!DiscoverDevice(port, tries)) {
        if (onMissing == OnMissingDevice::kStop) {
            return BeginResult::kNotFound;
        }
        port.Close();
    }
    OpenWorkingLine(port);
    if (!SynHandshake(port, synTimeoutMs)) {
        return BeginResult::kNoSynEcho;
    }
    // Whatever the device sent before the command is never taken for its answer.
    port.Purge();
    return BeginResult::kOk;
}

bool EndDialogue(kendral::SerialLink& port, std::uint32_t ackTimeoutMs) {
    SendToken(port, kEnd);
    return ReceiveAck(port, ackTimeoutMs);
}

// Runs one query from handshake to end token and returns at the first step that fails, with a
// result that names the step.
ExchangeResult RunCommandExchange(kendral::SerialLink& port, const Token& command,
                                  std::uint8_t* data, int n, const ExchangeTimeouts& timeouts,
                                  OnMissingDevice onMissing) {
    switch (BeginDialogue(port, 1, timeouts.synEcho, onMissing)) {
    case BeginResult::kNotFound:
        return ExchangeResult::kNotFound;
    case BeginResult::kNoSynEcho:
        return ExchangeResult::kNoSynEcho;
    case BeginResult::kOk:
        break;
    }

    SendToken(port, command);
    Token reply;
    reply.fill(' ');
    if (!port.TimedReadBlock(timeouts.answer, reply.data(), static_cast<int>(reply.size()))) {
        return ExchangeResult::kNoAnswer;
    }
    // A wrong token is refused with a NAK; silence, above, gets no reply at all.
    if (reply != kDat) {
        port.WriteByte(kNak);
        return ExchangeResult::kWrongAnswer;
    }
    port.WriteByte(kAck);

    // Keeps n within the local buffer; a negative n becomes 0.
    n = std::clamp(n, 0, kendral::SerialLink::kMaxBlock);
    std::uint8_t received[kendral::SerialLink::kMaxBlock];
    if (ReceiveBytes(port, timeouts.data, received, n) != n) {
        return ExchangeResult::kNoData;
    }
    // Copied only when complete, so data is untouched up to kNoData. After kNoDataAck or kNoEndAck
    // it already holds the received bytes.
    std::copy(received, received + n, data);
    // The block is sent back, and the device's ACK to this echo is awaited before the dialogue is
    // ended.
    port.WriteBlock(data, n);
    if (!ReceiveAck(port, timeouts.dataAck)) {
        return ExchangeResult::kNoDataAck;
    }
    if (!EndDialogue(port, timeouts.endAck)) {
        return ExchangeResult::kNoEndAck;
    }
    return ExchangeResult::kOk;
}

} // namespace exchange
