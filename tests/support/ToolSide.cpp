/*
 * Plays the tool in each dialogue with a device. Every public dialogue starts with Open, sends its
 * command and then goes through its stages in a fixed order; the first stage that fails ends it,
 * with its Step in Result::failed. Agree and SendBlock hold the retry rules that the writes share,
 * and EndExchange finishes a write. Query closes the port on every path and WriteImage after a
 * full run, while WriteSound and WriteDb leave it to the caller.
 */
#include "support/ToolSide.h"

#include <algorithm>
#include <cstring>

namespace kendral::test::toolside {

namespace {

using namespace kendral::protocol;

// Compares exactly three bytes, since the reply buffers have no terminating zero. `got` must hold
// at least three.
bool Matches(const std::uint8_t* got, const char* token) {
    return std::memcmp(got, token, 3) == 0;
}

// Sends the three letters one byte at a time, without the terminating zero.
void SendToken(kendral::SerialLink& port, const char* token) {
    for (int i = 0; i < 3; ++i) {
        port.WriteByte(static_cast<std::uint8_t>(token[i]));
    }
}

// The checksum of a block: 0x12 and 0x34 give 0x26, and an empty block gives 0. XOR over a block
// and its checksum together gives 0.
std::uint8_t Xor(const std::uint8_t* p, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= p[i];
    }
    return x;
}

// Takes the result by value, so what was collected before the failure (attempts, refusals,
// repeats) is returned along with the step.
Result Fail(Result r, Step s) {
    r.failed = s;
    return r;
}

// Discovery with `tries`, reopen at 115200, the SYN handshake and the purge.
bool Open(kendral::SerialLink& port, int tries, std::uint32_t synTimeout, Result& r) {
    // m_currentPort is used below only once discovery has returned PORT_OK. The probing runs at a
    // rate of its own, hence the second opening at kLineBaud.
    if (port.FindPort(kProbeByte, kProbeBaud, tries) != PORT_OK) {
        r.failed = Step::Discovery;
        return false;
    }
    port.Open(port.m_currentPort.c_str(), kLineBaud);
    SendToken(port, "SYN");
    std::uint8_t reply[3] = {0, 0, 0};
    if (!port.TimedReadBlock(synTimeout, reply, 3) || !Matches(reply, "SYN")) {
        r.failed = Step::Syn;
        return false;
    }
    port.Purge();
    return true;
}

// A count exchange of the image and sound writes and of the DB values: up to five
// attempts, NAK after a wrong echo (not after the fifth failure), none after silence.
bool Agree(kendral::SerialLink& port, const std::vector<std::uint8_t>& value,
           const std::vector<std::uint8_t>& expectedEcho, std::uint32_t timeout, int& failures,
           Result& r) {
    // Starts again with each exchange, unlike `failures`, which belongs to the caller and may
    // already be above zero.
    r.countAttempts = 0;
    while (failures < kMaxTries) {
        ++r.countAttempts;
        // Four bytes is the longest value exchanged, the DB stamp. A longer value needs a larger
        // buffer here.
        std::uint8_t echo[4] = {0, 0, 0, 0};
        port.WriteBlock(value.data(), static_cast<int>(value.size()));
        if (!port.TimedReadBlock(timeout, echo, static_cast<int>(value.size()))) {
            ++failures;
            continue;
        }
        if (std::equal(expectedEcho.begin(), expectedEcho.end(), echo)) {
            port.WriteByte(kAck);
            return true;
        }
        if (++failures < kMaxTries) {
            port.WriteByte(kNak);
        }
    }
    return false;
}

// Sends a block (with its checksum) until the device answers ACK; false when it does
// not answer or refuses five times.
bool SendBlock(kendral::SerialLink& port, const std::uint8_t* p, std::size_t n,
               std::uint32_t timeout, bool corruptFirst, Result& r) {
    // Counts refusals only: silence ends the sending at once, with no repeat. Five refusals leave
    // five entries in r.refusals but add four to r.repeats, because the last one is not followed
    // by another sending.
    int failures = 0;
    bool corrupt = corruptFirst;
    for (;;) {
        port.WriteBlock(p, static_cast<int>(n));
        // XOR with 0xFF inverts every bit, so the spoiled checksum can never equal the right one:
        // 0x26 goes out as 0xD9. The flag is cleared right after, so a repeat carries the correct
        // value.
        port.WriteByte(Xor(p, n) ^ (corrupt ? 0xFF : 0x00));
        corrupt = false;
        std::uint8_t b = 0;
        if (!port.TimedReadByte(timeout, b)) {
            return false;
        }
        if (b == kAck) {
            return true;
        }
        r.refusals.push_back(b);
        if (++failures == kMaxTries) {
            return false;
        }
        ++r.repeats;
    }
}

// Sets completed before the answer is read. A missing ACK therefore shows only in endAcked, and
// failed stays at Step::None; Query, by contrast, reports Step::End for the same silence.
void EndExchange(kendral::SerialLink& port, std::uint32_t timeout, Result& r) {
    port.Purge();
    SendToken(port, "END");
    std::uint8_t b = 0;
    r.completed = true;
    r.endAcked = port.TimedReadByte(timeout, b) && b == kAck;
}

} // namespace

const char* StepName(Step s) {
    // Indexed by the value of Step, so the names must stay in the order of the enum, and a new
    // step needs its name at the same place.
    static const char* const kNames[] = {
        "none", "discovery", "syn",   "answer", "data",  "dataack", "rdy",      "count",
        "word", "stamp",     "ready", "number", "block", "erase",   "eraseend", "end"};
    return kNames[static_cast<int>(s)];
}

std::vector<std::uint8_t> Pattern(std::size_t blocks, std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(blocks * size);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The term with i / size sets blocks apart whose length is a multiple of 256, where i *
        // 131 alone would repeat. With size 512 and seed 0, block 0 starts with 0 and block 1 with
        // 7, as 512 * 131 has a low byte of 0.
        out[i] = static_cast<std::uint8_t>((i * 131 + (i / size) * 7 + seed) & 0xFF);
    }
    return out;
}

Result Query(kendral::SerialLink& port, const char* command, int n, QueryTimeouts t) {
    Result r;
    // Sized before anything is sent: a failed query also returns n bytes, so a caller has to look
    // at completed before using them.
    r.data.assign(static_cast<std::size_t>(n), 0);
    if (!Open(port, kQueryProbeTries, t.synEcho, r)) {
        port.Close();
        return r;
    }
    std::uint8_t reply[3] = {' ', ' ', ' '};
    SendToken(port, command);
    if (!port.TimedReadBlock(t.answer, reply, 3)) {
        port.Close();
        return Fail(r, Step::Answer);
    }
    if (!Matches(reply, "DAT")) {
        port.WriteByte(kNak);
        port.Close();
        return Fail(r, Step::Answer);
    }
    port.WriteByte(kAck);
    if (!port.TimedReadBlock(t.data, r.data.data(), n)) {
        port.Close();
        return Fail(r, Step::Data);
    }
    // The device gets its own data back and confirms the echo with ACK; only then does the tool
    // send "END".
    port.WriteBlock(r.data.data(), n);
    std::uint8_t b = 0;
    if (!port.TimedReadByte(t.dataAck, b) || b != kAck) {
        port.Close();
        return Fail(r, Step::DataAck);
    }
    SendToken(port, "END");
    // b still holds the ACK of the data echo, so the outcome of the read must be tested as well as
    // the value.
    if (!port.TimedReadByte(t.endAck, b) || b != kAck) {
        port.Close();
        return Fail(r, Step::End);
    }
    r.completed = true;
    r.endAcked = true;
    port.Close();
    return r;
}

Result WriteImage(kendral::SerialLink& port, const std::string& part,
                  const std::vector<std::uint8_t>& blocks, int corruptBlock) {
    Result r;
    // Whole blocks only: 1300 bytes make 2 blocks, and the last 276 bytes are not sent.
    const std::size_t count = blocks.size() / 512;
    if (!Open(port, kWriteProbeTries, kImageWriteTimeouts.synEcho, r)) {
        return r;
    }
    std::uint8_t reply[3] = {' ', ' ', ' '};
    if (part == "ui") {
        SendToken(port, "UWS");
    } else if (part == "dsp") {
        SendToken(port, "DSW");
    } else {
        // Both commands go out before an answer is read. Any part other than "ui" and "dsp" takes
        // this branch, and two answers are accepted for it below.
        SendToken(port, "FSW");
        SendToken(port, "DSW");
    }
    if (!port.TimedReadBlock(kImageWriteTimeouts.answer, reply, 3)) {
        return Fail(r, Step::Answer);
    }
    const bool ok = part == "ui"    ? Matches(reply, "REO")
                    : part == "dsp" ? Matches(reply, "M0A")
                                    : Matches(reply, "M0A") || Matches(reply, "M0@");
    if (!ok) {
        port.WriteByte(kNak);
        return Fail(r, Step::Answer);
    }
    port.WriteByte(kAck);
    std::memset(reply, 0, 3);
    if (!port.TimedReadBlock(kImageWriteTimeouts.readyReply, reply, 3) || !Matches(reply, "RDY")) {
        return Fail(r, Step::Rdy);
    }
    int failures = 0;
    // Two zero bytes, then the count with the low byte first: 300 blocks go out as 00 00 2C 01.
    const std::vector<std::uint8_t> value = {0, 0, static_cast<std::uint8_t>(count & 0xFF),
                                             static_cast<std::uint8_t>((count >> 8) & 0xFF)};
    if (!Agree(port, value, value, kImageWriteTimeouts.countEcho, failures, r)) {
        return Fail(r, Step::Count);
    }
    std::uint8_t ready = 0;
    // Any byte except NAK counts as ready.
    if (!port.TimedReadByte(kImageWriteTimeouts.readyByte, ready) || ready == kNak) {
        return Fail(r, Step::Ready);
    }
    port.Purge();
    for (std::size_t i = 0; i < count; ++i) {
        // The block number has its own count of failures, separate from the one in SendBlock. Four
        // refusals of the number and four of the block still let the write go on, with 8 repeats.
        failures = 0;
        for (;;) {
            // Numbers start at 0 and go low byte first: block 258 is sent as 02 01.
            port.WriteByte(static_cast<int>(i & 0xFF));
            port.WriteByte(static_cast<int>((i >> 8) & 0xFF));
            std::uint8_t b = 0;
            if (!port.TimedReadByte(kImageWriteTimeouts.numberAck, b)) {
                return Fail(r, Step::Number);
            }
            if (b == kAck) {
                break;
            }
            r.refusals.push_back(b);
            if (++failures == kMaxTries) {
                return Fail(r, Step::Number);
            }
            ++r.repeats;
        }
        // The default corruptBlock of -1 matches no index, so no checksum is spoiled.
        if (!SendBlock(port, blocks.data() + 512 * i, 512, kImageWriteTimeouts.blockAck,
                       static_cast<int>(i) == corruptBlock, r)) {
            return Fail(r, Step::Block);
        }
    }
    EndExchange(port, kImageWriteTimeouts.endAck, r);
    port.Close();
    return r;
}

Result WriteSound(kendral::SerialLink& port, const std::vector<std::uint8_t>& blocks) {
    Result r;
    const std::size_t count = blocks.size() / 1024;
    if (!Open(port, kWriteProbeTries, kSoundWriteTimeouts.synEcho, r)) {
        return r;
    }
    SendToken(port, "VWU");
    std::uint8_t reply[3] = {0, 0, 0};
    if (!port.TimedReadBlock(kSoundWriteTimeouts.answer, reply, 3) || !Matches(reply, "SYN")) {
        return Fail(r, Step::Answer);
    }
    port.Purge();
    // "SYN" goes both ways here: the device answers the command with it, and the tool returns it
    // to get "RDY".
    SendToken(port, "SYN");
    std::memset(reply, ' ', 3);
    if (!port.TimedReadBlock(kSoundWriteTimeouts.readyReply, reply, 3) || !Matches(reply, "RDY")) {
        return Fail(r, Step::Rdy);
    }
    port.Purge();
    int failures = 0;
    // Two bytes, low byte first, without the leading zeros of the image count: 300 is 2C 01.
    const std::vector<std::uint8_t> value = {static_cast<std::uint8_t>(count & 0xFF),
                                             static_cast<std::uint8_t>((count >> 8) & 0xFF)};
    if (!Agree(port, value, value, kSoundWriteTimeouts.countEcho, failures, r)) {
        return Fail(r, Step::Count);
    }
    std::uint8_t ready = ' ';
    if (!port.TimedReadByte(kSoundWriteTimeouts.readyByte, ready) || ready == kNak) {
        return Fail(r, Step::Ready);
    }
    port.Purge();
    // No block numbers in this dialogue: a block's place follows from the order of sending alone.
    for (std::size_t i = 0; i < count; ++i) {
        if (!SendBlock(port, blocks.data() + 1024 * i, 1024, kSoundWriteTimeouts.blockAck, false,
                       r)) {
            return Fail(r, Step::Block);
        }
    }
    EndExchange(port, kSoundWriteTimeouts.endAck, r); // the port stays open after the sound data
    return r;
}

Result WriteDb(kendral::SerialLink& port, std::uint16_t word, std::uint32_t stamp,
               const std::vector<std::uint8_t>& packets) {
    Result r;
    const std::size_t count = packets.size() / 128;
    if (!Open(port, kWriteProbeTries, kDbWriteTimeouts.synEcho, r)) {
        return r;
    }
    std::uint8_t reply[3] = {' ', ' ', ' '};
    SendToken(port, "DBW");
    if (!port.TimedReadBlock(kDbWriteTimeouts.readyReply, reply, 3) || !Matches(reply, "RDY")) {
        return Fail(r, Step::Answer);
    }
    // One allowance for the word and the stamp together: two failures on the word leave three
    // attempts for the stamp. The packet count starts afresh.
    int failures = 0;
    port.Purge();
    const std::vector<std::uint8_t> w = {static_cast<std::uint8_t>(word),
                                         static_cast<std::uint8_t>(word >> 8)};
    if (!Agree(port, w, w, kDbWriteTimeouts.valueEcho, failures, r)) {
        return Fail(r, Step::Word);
    }
    port.Purge();
    // Low byte first, as for the word: 0x01020304 goes out as 04 03 02 01.
    const std::vector<std::uint8_t> s = {
        static_cast<std::uint8_t>(stamp), static_cast<std::uint8_t>(stamp >> 8),
        static_cast<std::uint8_t>(stamp >> 16), static_cast<std::uint8_t>(stamp >> 24)};
    if (!Agree(port, s, s, kDbWriteTimeouts.valueEcho, failures, r)) { // the failures carry over
        return Fail(r, Step::Stamp);
    }
    failures = 0;
    port.Purge();
    const std::vector<std::uint8_t> c = {static_cast<std::uint8_t>(count),
                                         static_cast<std::uint8_t>(count >> 8)};
    if (!Agree(port, c, c, kDbWriteTimeouts.valueEcho, failures, r)) {
        return Fail(r, Step::Count);
    }
    port.Purge();
    SendToken(port, "CLR");
    for (;;) {
        std::uint8_t b = 0;
        // The time-out covers the wait for one byte, not the whole erase. Each byte other than ACK
        // is counted and starts a new wait.
        if (!port.TimedReadByte(kDbWriteTimeouts.eraseByte, b)) {
            return Fail(r, Step::Erase);
        }
        if (b == kAck) {
            break;
        }
        ++r.eraseBytes;
    }
    port.Purge();
    // This "END" closes the erase and is answered with "RDY"; the one in EndExchange closes the
    // dialogue and is answered with ACK.
    SendToken(port, "END");
    std::memset(reply, ' ', 3);
    if (!port.TimedReadBlock(kDbWriteTimeouts.eraseEnd, reply, 3) || !Matches(reply, "RDY")) {
        return Fail(r, Step::EraseEnd);
    }
    port.Purge();
    for (std::size_t i = 0; i < count; ++i) {
        if (!SendBlock(port, packets.data() + 128 * i, 128, kDbWriteTimeouts.packetAck, false, r)) {
            return Fail(r, Step::Block);
        }
    }
    EndExchange(port, kDbWriteTimeouts.endAck, r);
    return r;
}

} // namespace kendral::test::toolside
