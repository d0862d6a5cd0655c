#pragma once
#include <cstdint>

// How long the tool waits for each answer of the device, in milliseconds of the link's
// clock. Self-contained, so that the virtual device can take its references to the
// tool's timing from here while its own behaviour stays written on its own.
namespace kendral::protocol {

// The command exchange of a query.
struct QueryTimeouts {
    std::uint32_t synEcho; // the "SYN" echo
    std::uint32_t answer;  // "DAT" after the command
    std::uint32_t data;    // the data block
    std::uint32_t dataAck; // ACK after the echo of the data
    std::uint32_t endAck;  // ACK after "END"
};
// "SWV", "VDF", "VSF" and "VBD".
inline constexpr QueryTimeouts kVersionQueryTimeouts{100, 100, 100, 100, 100};
// "VVR".
inline constexpr QueryTimeouts kSoundVersionQueryTimeouts{200, 1000, 200, 200, 200};

// The write of an image or of the sound data.
struct WriteTimeouts {
    std::uint32_t synEcho;    // the "SYN" echo
    std::uint32_t answer;     // the write command's answer ("REO", "M0A"; "SYN" after "VWU")
    std::uint32_t readyReply; // "RDY"
    std::uint32_t countEcho;  // the echo of the block count
    std::uint32_t readyByte;  // the ready byte after the count
    std::uint32_t numberAck;  // ACK to a block number (images only)
    std::uint32_t blockAck;   // ACK to a data block
    std::uint32_t endAck;     // ACK to "END"
};
inline constexpr WriteTimeouts kImageWriteTimeouts{100, 100, 300, 100, 100, 100, 1000, 100};
inline constexpr WriteTimeouts kSoundWriteTimeouts{200, 1000, 200, 200, 200, 0, 3000, 200};

// The GPS DB step.
struct DbWriteTimeouts {
    std::uint32_t pauseBefore; // before the step begins
    std::uint32_t synEcho;     // the "SYN" echo
    std::uint32_t readyReply;  // "RDY" after "DBW"
    std::uint32_t valueEcho;   // the echo of the control word, the stamp, the packet count
    std::uint32_t eraseByte;   // between two bytes of the erase
    std::uint32_t eraseTotal;  // the whole erase, however often the device says it is busy
    std::uint32_t eraseEnd;    // "RDY" after the "END" that follows the erase
    std::uint32_t packetAck;   // ACK to a packet
    std::uint32_t endAck;      // ACK to the final "END"
};
inline constexpr DbWriteTimeouts kDbWriteTimeouts{500,    100, 100,  100, 1000,
                                                  180000, 100, 1000, 1000};

} // namespace kendral::protocol
