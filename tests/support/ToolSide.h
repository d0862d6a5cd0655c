#pragma once
// The tool's side of each dialogue, step by step over a serial line, as the
// tests of the virtual device need it: discovery, a query, the image, sound data and
// DB writes, with the tool's time-outs and retry rules.
#include "protocol/Wire.h"
#include "serial/SerialLink.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kendral::test::toolside {

using kendral::protocol::kAck;
using kendral::protocol::kNak;

enum class Step {
    None,
    Discovery,
    Syn,
    Answer,
    Data,
    DataAck,
    Rdy,
    Count,
    Word,
    Stamp,
    Ready,
    Number,
    Block,
    Erase,
    EraseEnd,
    End,
};
const char* StepName(Step s);

struct Result {
    bool completed = false;         // the END exchange was reached
    bool endAcked = false;          // ... and the device acknowledged "END"
    Step failed = Step::None;       // where the dialogue broke off
    std::vector<std::uint8_t> data; // a query's data
    int countAttempts = 0;          // attempts of the (last) count exchange
    int repeats = 0;                // block numbers, blocks and packets sent again
    int eraseBytes = 0;             // bytes other than ACK during the erase
    std::vector<int> refusals;      // bytes that refused a block, number or packet
};

using QueryTimeouts = kendral::protocol::QueryTimeouts;
inline QueryTimeouts SoundVersionTimeouts() {
    return kendral::protocol::kSoundVersionQueryTimeouts;
}

// The command exchange of one query: discovery (one try), "SYN", the command, "DAT",
// the data with their echo, "END".
Result Query(kendral::SerialLink& port, const char* command, int dataBytes,
             QueryTimeouts t = kendral::protocol::kVersionQueryTimeouts);

// Writes one image ("ui", "dsp" or "gps") of 512-byte blocks. corruptBlock: the first
// sending of that block carries a wrong checksum.
Result WriteImage(kendral::SerialLink& port, const std::string& part,
                  const std::vector<std::uint8_t>& blocks, int corruptBlock = -1);

// Writes sound data of 1024-byte blocks (already descrambled).
Result WriteSound(kendral::SerialLink& port, const std::vector<std::uint8_t>& blocks);

// The DB write: "DBW", control word, stamp, packet count, "CLR", "END", 128-byte packets.
Result WriteDb(kendral::SerialLink& port, std::uint16_t word, std::uint32_t stamp,
               const std::vector<std::uint8_t>& packets);

// Test data: n blocks of `size` bytes, different in every block.
std::vector<std::uint8_t> Pattern(std::size_t blocks, std::size_t size, std::uint8_t seed);

} // namespace kendral::test::toolside
