#pragma once
#include "serial/SerialLink.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Small steps shared by the write dialogues of the download.
namespace transfer {

inline constexpr int kMaxTries = 5; // the fifth failure of a repeated step ends the write
inline constexpr int kMaxValueBytes = 4;

// One agreed value (a block count, the DB control word, stamp or packet count): sent,
// echoed exactly within timeoutMs, then ACK. Nothing within the time-out counts a failure
// and sends the value again; a wrong or short echo counts a failure, and NAK goes before
// the value is sent again. The fifth failure (counted in `failures`, which exchanges may
// share) ends the agreement without NAK.
//
// Whatever arrived before a send of the value and before the verdict is discarded, so
// that a late echo of an earlier send is never taken for the answer to a later step.
// `bytewise`: one WriteByte per byte instead of one WriteBlock. `whole` false: the value
// cannot travel whole (more than 16 bits of a count) and its echo never matches.
struct ValueSend {
    const std::uint8_t* bytes;
    int n;
    bool bytewise = false;
    bool whole = true;
};
struct Agreement {
    bool agreed = false;
    int sends = 0; // how often the value went out
};
Agreement AgreeValue(kendral::SerialLink& port, std::uint32_t timeoutMs, const ValueSend& value,
                     int& failures, const std::function<void()>& afterSend = {});

// The ready byte after an agreed block count: any byte but NAK within timeoutMs. When
// the count went out more than once, echoes of the earlier sends may still be on their
// way: the ready byte is then taken only when nothing else arrives until the time-out
// and the line's gap after it have passed.
bool ReceiveReadyByte(kendral::SerialLink& port, std::uint32_t timeoutMs, bool countResent);

// The block checksum: the XOR of the bytes.
std::uint8_t XorChecksum(const std::uint8_t* data, std::size_t n);

// Sends a data block followed by its checksum byte.
void SendBlockWithChecksum(kendral::SerialLink& port, const std::uint8_t* data, std::size_t n,
                           std::uint8_t checksum);

} // namespace transfer
