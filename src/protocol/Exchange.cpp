// The steps of the dialogues with the device.
#include "protocol/Exchange.h"

#include "serial/CSerialPort.h"

#include <algorithm>

using kendral::kDriverTimeouts;

namespace kendral::protocol {

namespace {

// The silence after a byte that ends a block read of the line.
constexpr std::uint32_t kReplyGapMs = kDriverTimeouts.ReadInterval;

// Reads and drops what arrives until the line has been quiet for its gap, for at most
// limitMs.
void DrainUntilQuiet(SerialLink& port, std::uint32_t limitMs) {
    const std::uint32_t start = port.Tick();
    std::uint8_t b = 0;
    while (static_cast<std::uint32_t>(port.Tick() - start) < limitMs &&
           port.TimedReadByte(kReplyGapMs, b)) {
    }
}

} // namespace

bool DiscoverDevice(SerialLink& port, std::int32_t tries, std::int32_t rememberedTries) {
    return port.FindPort(kProbeByte, kProbeBaud, tries, rememberedTries) == PORT_OK;
}

bool HearDevice(SerialLink& port, const std::string& name, std::int32_t tries) {
    return port.HearsOn(name, kProbeByte, kProbeBaud, tries);
}

SearchResult SearchDevice(SerialLink& port, const std::vector<std::string>& ports,
                          ProbeAnswer answer) {
    return port.Search(ports, kProbeByte, kProbeBaud, kQueryProbeTries, answer);
}

void OpenWorkingLine(SerialLink& port) {
    const std::string name = port.m_currentPort;
    port.Open(name.c_str(), kLineBaud);
}

void SendToken(SerialLink& port, const Token& token) {
    for (const std::uint8_t b : token) {
        port.WriteByte(b);
    }
}

bool ReceiveReply(SerialLink& port, std::uint32_t timeoutMs, Token& reply) {
    reply.fill(' ');
    return port.TimedReadBlock(timeoutMs, reply.data(), static_cast<int>(reply.size()));
}

int ReceiveReplyBytes(SerialLink& port, std::uint32_t timeoutMs, Token& reply) {
    if (!ReceiveReply(port, timeoutMs, reply)) {
        return 0;
    }
    // The link tells how many bytes its read delivered; one that does not leaves the
    // blanks (never part of a token) to say where the reply ended.
    const int size = static_cast<int>(reply.size());
    const int count = port.LastReadCount();
    if (count > 0) {
        return std::min(count, size);
    }
    int got = size;
    while (got > 1 && reply[static_cast<std::size_t>(got - 1)] == ' ') {
        --got;
    }
    return got;
}

bool ReceiveToken(SerialLink& port, std::uint32_t timeoutMs, const Token& expected) {
    Token reply;
    return ReceiveReply(port, timeoutMs, reply) && reply == expected;
}

int ReceiveBytes(SerialLink& port, std::uint32_t timeoutMs, std::uint8_t* buf, int n) {
    const std::uint32_t start = port.Tick();
    int got = 0;
    while (got < n) {
        const std::uint32_t elapsed = port.Tick() - start;
        const std::uint32_t left = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
        // The first byte within the time-out; the rest of a reply that has begun may
        // also come within the line's gap after the byte before it.
        const std::uint32_t wait = got == 0 ? left : std::max(left, kReplyGapMs);
        if (wait == 0 || !port.TimedReadByte(wait, buf[got])) {
            break;
        }
        ++got;
    }
    return got;
}

bool ReceiveAck(SerialLink& port, std::uint32_t timeoutMs) {
    std::uint8_t b = 0;
    return port.TimedReadByte(timeoutMs, b) && b == kAck;
}

bool SynHandshake(SerialLink& port, std::uint32_t timeoutMs) {
    SendToken(port, kSyn);
    return ReceiveToken(port, timeoutMs, kSyn);
}

BeginResult BeginDialogue(SerialLink& port, std::int32_t tries, std::uint32_t synTimeoutMs,
                          OnMissingDevice onMissing, std::int32_t rememberedTries) {
    if (!DiscoverDevice(port, tries, rememberedTries)) {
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

bool EndDialogue(SerialLink& port, std::uint32_t ackTimeoutMs) {
    SendToken(port, kEnd);
    return ReceiveAck(port, ackTimeoutMs);
}

ExchangeResult RunCommandExchange(SerialLink& port, const Token& command, std::uint8_t* data, int n,
                                  const QueryTimeouts& timeouts, OnMissingDevice onMissing,
                                  std::int32_t rememberedTries) {
    switch (BeginDialogue(port, kQueryProbeTries, timeouts.synEcho, onMissing, rememberedTries)) {
    case BeginResult::kNotFound:
        return ExchangeResult::kNotFound;
    case BeginResult::kNoSynEcho:
        return ExchangeResult::kNoSynEcho;
    case BeginResult::kOk:
        break;
    }

    SendToken(port, command);
    Token reply;
    if (!ReceiveReply(port, timeouts.answer, reply)) {
        return ExchangeResult::kNoAnswer;
    }
    if (reply != kDat) {
        port.WriteByte(kNak);
        return ExchangeResult::kWrongAnswer;
    }
    port.WriteByte(kAck);

    n = std::clamp(n, 0, SerialLink::kMaxBlock);
    std::uint8_t received[SerialLink::kMaxBlock];
    if (ReceiveBytes(port, timeouts.data, received, n) != n) {
        return ExchangeResult::kNoData;
    }
    std::copy(received, received + n, data);
    port.WriteBlock(data, n);
    if (!ReceiveAck(port, timeouts.dataAck)) {
        return ExchangeResult::kNoDataAck;
    }
    if (!EndDialogue(port, timeouts.endAck)) {
        return ExchangeResult::kNoEndAck;
    }
    return ExchangeResult::kOk;
}

Agreement AgreeValue(SerialLink& port, std::uint32_t timeoutMs, const Value& value, int& failures,
                     const std::function<void()>& afterSend) {
    const int n = std::clamp(value.n, 1, kMaxValueBytes);
    Agreement a;
    for (;;) {
        port.Purge();
        if (value.bytewise) {
            for (int i = 0; i < n; ++i) {
                port.WriteByte(value.bytes[i]);
            }
        } else {
            port.WriteBlock(value.bytes, n);
        }
        ++a.sends;
        if (afterSend) {
            afterSend();
        }
        std::uint8_t echo[kMaxValueBytes] = {};
        const int got = ReceiveBytes(port, timeoutMs, echo, n);
        a.silent = got == 0;
        a.echo.assign(echo, echo + got);
        if (got == 0) {
            if (++failures >= kMaxTries) {
                return a;
            }
            continue;
        }
        const bool match = value.travels && got == n && std::equal(echo, echo + n, value.bytes);
        if (!match && ++failures >= kMaxTries) {
            return a;
        }
        if (a.sends > 1) {
            // Echoes of the earlier sends may be coming in behind this one: let them
            // pass before the verdict, so that the device's next answer stands alone.
            DrainUntilQuiet(port, timeoutMs);
        }
        port.Purge();
        port.WriteByte(match ? kAck : kNak);
        if (match) {
            a.agreed = true;
            return a;
        }
    }
}

ReadyResult ReceiveReadyByte(SerialLink& port, std::uint32_t timeoutMs, bool countResent,
                             std::vector<std::uint8_t>* came) {
    std::uint8_t b = 0;
    if (!port.TimedReadByte(timeoutMs, b)) {
        return ReadyResult::kSilent;
    }
    if (came != nullptr) {
        came->push_back(b);
    }
    if (b == kNak) {
        return ReadyResult::kRefused;
    }
    // Alone: the rest of an echo would follow its first byte within the line's gap.
    std::uint8_t more = 0;
    if (countResent && port.TimedReadByte(kReplyGapMs, more)) {
        if (came != nullptr) {
            came->push_back(more);
        }
        return ReadyResult::kNotAlone;
    }
    return ReadyResult::kReady;
}

AckResult SendUntilAck(SerialLink& port, std::uint32_t timeoutMs, int& failures,
                       const AckLoop& loop) {
    for (;;) {
        if (loop.stopped && loop.stopped()) {
            return AckResult::kStopped;
        }
        port.Purge(); // nothing that came before is the answer to this attempt
        loop.send();
        std::uint8_t b = 0;
        if (!port.TimedReadByte(timeoutMs, b)) {
            return AckResult::kNoAnswer;
        }
        if (b == kAck) {
            failures = 0;
            return AckResult::kAcked;
        }
        const bool again = ++failures < kMaxTries;
        if (loop.refused) {
            loop.refused(b, again);
        }
        if (!again) {
            return AckResult::kRefused;
        }
    }
}

std::uint8_t XorChecksum(const std::uint8_t* data, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= data[i];
    }
    return x;
}

void SendBlockWithChecksum(SerialLink& port, const std::uint8_t* data, std::size_t n) {
    port.WriteBlock(data, static_cast<int>(n));
    port.WriteByte(XorChecksum(data, n));
}

} // namespace kendral::protocol
