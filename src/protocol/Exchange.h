#pragma once
#include "protocol/Wire.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The steps every dialogue with the device is built from: discovery at 4800 baud, the
// working line at 115200 baud, the SYN handshake, tokens and replies, "END"; the
// command exchange of a query; and the repeated steps of the writes: a value agreed by
// its echo, and a block sent until the device acknowledges it.
namespace kendral::protocol {

// ---- single steps ----

// FindPort with the probe byte at 4800 baud; true when the device announced itself.
// The port is closed afterwards and its name is in port.m_currentPort.
// rememberedTries, when not negative, is the number of reads on the port remembered.
bool DiscoverDevice(SerialLink& port, std::int32_t tries, std::int32_t rememberedTries = -1);
// Listens on the named port for the probe byte at 4800 baud, tries reads as discovery
// makes, without answering it: the device stays at rest, and the discovery of the
// dialogue that follows finds it as though nobody had looked.
bool HearDevice(SerialLink& port, const std::string& name, std::int32_t tries);
// The search for the device on `ports`, in this order: all of them listened on together
// for the probe byte at 4800 baud, as the discovery of a query listens, without
// answering it; then the port `answer` chooses is answered, and the dialogue that
// follows takes the search for its discovery (SerialLink::Search).
SearchResult SearchDevice(SerialLink& port, const std::vector<std::string>& ports,
                          ProbeAnswer answer);
// Opens port.m_currentPort at 115200 baud. The result is deliberately not examined by
// the dialogues: a port that failed to open shows as a missing answer.
void OpenWorkingLine(SerialLink& port);
// Three WriteByte calls.
void SendToken(SerialLink& port, const Token& token);
// Receives three bytes within timeoutMs into `reply` (blanks where nothing came: no
// token holds a blank, so a short reply never matches). False when nothing came.
bool ReceiveReply(SerialLink& port, std::uint32_t timeoutMs, Token& reply);
// ReceiveReply that also says how many bytes of it came (0 when nothing came).
int ReceiveReplyBytes(SerialLink& port, std::uint32_t timeoutMs, Token& reply);
// ReceiveReply compared in full with `expected`.
bool ReceiveToken(SerialLink& port, std::uint32_t timeoutMs, const Token& expected);
// Receives up to n bytes and returns how many came: the first within timeoutMs, each
// further one within the time-out or within the line's gap after the byte before it
// (the 50 ms of silence that end a block read). Unlike a timed block read it tells a
// reply that came short from one that came whole.
int ReceiveBytes(SerialLink& port, std::uint32_t timeoutMs, std::uint8_t* buf, int n);
// Receives one byte within timeoutMs; true when it is ACK.
bool ReceiveAck(SerialLink& port, std::uint32_t timeoutMs);
// Sends "SYN" and waits for its echo within timeoutMs.
bool SynHandshake(SerialLink& port, std::uint32_t timeoutMs);

// ---- opening and closing a dialogue ----

enum class OnMissingDevice {
    kStop,     // discovery failed: the dialogue ends
    kGoOnWith, // discovery failed: close, then go on with the port remembered last
};

enum class BeginResult { kOk, kNotFound, kNoSynEcho };

// Discovery (tries per port), the working line at 115200 baud, the SYN handshake
// within synTimeoutMs, then a purge of everything received before the command.
BeginResult BeginDialogue(SerialLink& port, std::int32_t tries, std::uint32_t synTimeoutMs,
                          OnMissingDevice onMissing = OnMissingDevice::kStop,
                          std::int32_t rememberedTries = -1);
// Sends "END" and waits for the device's ACK within ackTimeoutMs.
bool EndDialogue(SerialLink& port, std::uint32_t ackTimeoutMs);

// ---- the command exchange of a query ----

// How far an exchange got. The data are valid from kNoDataAck on; only kOk is a
// complete success.
enum class ExchangeResult {
    kNotFound,    // discovery failed
    kNoSynEcho,   // no or a wrong "SYN" echo; nothing more was sent
    kNoAnswer,    // nothing after the command
    kWrongAnswer, // an answer other than "DAT"; NAK was sent
    kNoData,      // no data block, or fewer bytes than asked; nothing more was sent
    kNoDataAck,   // the data arrived and were echoed, no ACK followed
    kNoEndAck,    // "END" was not acknowledged
    kOk,
};

constexpr bool DataArrived(ExchangeResult r) {
    return r >= ExchangeResult::kNoDataAck;
}

// One query: discovery (one read per port; rememberedTries, when not negative, on the
// port where the device was met last), the working line, the SYN handshake, the purge, the command,
// "DAT" and ACK (NAK for any other answer), n data bytes into data (a block shorter than n is no
// data: it is neither echoed nor decoded, and data keeps what it held), their echo, ACK, "END",
// ACK. The port is left as the exchange ends; the caller closes it.
ExchangeResult RunCommandExchange(SerialLink& port, const Token& command, std::uint8_t* data, int n,
                                  const QueryTimeouts& timeouts,
                                  OnMissingDevice onMissing = OnMissingDevice::kStop,
                                  std::int32_t rememberedTries = -1);

// ---- the repeated steps of a write ----

// A value agreed by its echo (a block count, the DB control word, stamp or packet
// count): sent, echoed exactly within timeoutMs, then ACK. Nothing within the time-out
// counts a failure and the value goes again; a wrong or short echo counts a failure and
// NAK goes before the value does again. The kMaxTries-th failure (counted in
// `failures`, which exchanges may share) ends the agreement, without NAK.
//
// What has arrived is discarded before each send of the value and before the verdict,
// so that a late echo of an earlier send is never taken for the answer to a later step;
// when the value went out more than once, the verdict also waits until the line has
// been quiet for its gap (at most the echo's time-out), letting the echoes of the
// earlier sends that are still coming in pass.
struct Value {
    const std::uint8_t* bytes;
    int n;                 // 1 to kMaxValueBytes
    bool bytewise = false; // one WriteByte per byte instead of one WriteBlock
    bool travels = true;   // false: the value does not fit on the line; never agreed
};
inline constexpr int kMaxValueBytes = 4;
struct Agreement {
    bool agreed = false;
    int sends = 0;                  // how often the value went out
    bool silent = false;            // not agreed: the last failure was silence (else a wrong echo)
    std::vector<std::uint8_t> echo; // the last echo as it came (empty when silent)
};
Agreement AgreeValue(SerialLink& port, std::uint32_t timeoutMs, const Value& value, int& failures,
                     const std::function<void()>& afterSend = {});

// The ready byte after an agreed block count: any byte but NAK within timeoutMs. When
// the count went out more than once, echoes of the earlier sends may still be on their
// way: the ready byte is then taken only when nothing follows it within the line's gap
// (the rest of an echo would).
enum class ReadyResult {
    kReady,
    kSilent,  // nothing came
    kRefused, // NAK
    kNotAlone // more bytes followed it: the rest of an echo
};
// `came`, when given, receives the bytes read (the ready byte, and the one after it).
ReadyResult ReceiveReadyByte(SerialLink& port, std::uint32_t timeoutMs, bool countResent,
                             std::vector<std::uint8_t>* came = nullptr);

// A block number, a data block or a DB packet, sent until the device acknowledges it:
// `send` makes one attempt; any answer but ACK counts a failure and the next attempt
// follows, the kMaxTries-th failure ends it; no answer within timeoutMs ends it at once.
// `failures` is the write's counter and goes back to 0 on ACK. What has arrived is
// discarded before each attempt.
enum class AckResult {
    kAcked,
    kNoAnswer,
    kRefused, // the last failure allowed
    kStopped, // `stopped` said so before an attempt
};
struct AckLoop {
    std::function<void()> send;
    // Each answer other than ACK, with whether another attempt follows.
    std::function<void(std::uint8_t answer, bool again)> refused = {};
    std::function<bool()> stopped = {};
};
AckResult SendUntilAck(SerialLink& port, std::uint32_t timeoutMs, int& failures,
                       const AckLoop& loop);

// The block checksum: the XOR of the bytes.
std::uint8_t XorChecksum(const std::uint8_t* data, std::size_t n);
// Sends a data block followed by its checksum byte.
void SendBlockWithChecksum(SerialLink& port, const std::uint8_t* data, std::size_t n);

} // namespace kendral::protocol
