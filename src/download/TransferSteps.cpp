/*
 * Runs the small exchanges of a write over the serial link. AgreeValue repeats a value until its
 * echo matches, and the number of sends it returns tells a caller whether ReceiveReadyByte must
 * also wait for silence. Data blocks then go out with a checksum byte behind them.
 */
#include "download/TransferSteps.h"

#include "device/CommandExchange.h"

#include <algorithm>

namespace transfer {

Agreement AgreeValue(kendral::SerialLink& port, std::uint32_t timeoutMs, const ValueSend& value,
                     int& failures, const std::function<void()>& afterSend) {
    // Keeps n within the four-byte echo buffer; 0 is raised to 1, so bytes must point to at least
    // one byte.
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
        const int got = exchange::ReceiveBytes(port, timeoutMs, echo, n);
        if (got == 0) {
            // The counter carries over from the caller: entering at 3, the second failure here
            // makes 5 and ends the agreement.
            if (++failures >= kMaxTries) {
                return a;
            }
            continue;
        }
        const bool match = value.whole && got == n && std::equal(echo, echo + n, value.bytes);
        if (!match && ++failures >= kMaxTries) {
            return a;
        }
        port.Purge();
        port.WriteByte(match ? exchange::kAck : exchange::kNak);
        if (match) {
            a.agreed = true;
            return a;
        }
    }
}

bool ReceiveReadyByte(kendral::SerialLink& port, std::uint32_t timeoutMs, bool countResent) {
    const std::uint32_t start = port.Tick();
    std::uint8_t b = 0;
    if (!port.TimedReadByte(timeoutMs, b) || b == exchange::kNak) {
        return false;
    }
    if (!countResent) {
        return true;
    }
    // Alone: nothing more until the time-out and one inter-byte gap after it have
    // passed, so that an echo arriving at the edge of the time-out shows whole.
    const std::uint32_t quiet = timeoutMs + exchange::kReplyGapMs;
    // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it gives
    // 0x20.
    const std::uint32_t elapsed = port.Tick() - start;
    std::uint8_t extra = 0;
    // With quiet at 550 and 200 elapsed, it listens 350 ms more. The comparison must come first,
    // or quiet - elapsed could wrap into a huge wait.
    return elapsed >= quiet || !port.TimedReadByte(quiet - elapsed, extra);
}

std::uint8_t XorChecksum(const std::uint8_t* data, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= data[i];
    }
    return x;
}

void SendBlockWithChecksum(kendral::SerialLink& port, const std::uint8_t* data, std::size_t n,
                           std::uint8_t checksum) {
    port.WriteBlock(data, static_cast<int>(n));
    port.WriteByte(checksum);
}

} // namespace transfer
