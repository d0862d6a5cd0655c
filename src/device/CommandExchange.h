#pragma once
#include "serial/SerialLink.h"

#include <array>
#include <cstdint>

// The framed dialogue with the device: discovery at 4800 baud, the working line at
// 115200 baud, the SYN handshake, a three-letter command answered with "DAT", the data
// block, its echo, and "END". The small steps are exposed so that the write dialogues
// of the download can be built from the same pieces.
namespace exchange {

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kProbeByte = 0xFD;
inline constexpr std::uint32_t kProbeBaud = 4800;
inline constexpr std::uint32_t kLineBaud = 115200;

// A three-letter token, sent and compared as its three ASCII bytes.
using Token = std::array<std::uint8_t, 3>;
constexpr Token MakeToken(const char (&text)[4]) {
    return Token{static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
                 static_cast<std::uint8_t>(text[2])};
}
inline constexpr Token kSyn = MakeToken("SYN");
inline constexpr Token kDat = MakeToken("DAT");
inline constexpr Token kEnd = MakeToken("END");

// ---- single steps ----

// FindPort with the probe byte at 4800 baud; true when the device announced itself.
// The port is closed afterwards and its name is in port.m_currentPort.
bool DiscoverDevice(kendral::SerialLink& port, std::int32_t tries);
// Opens port.m_currentPort at 115200 baud. The result is deliberately not examined by
// the dialogues: a port that failed to open shows as a missing answer.
void OpenWorkingLine(kendral::SerialLink& port);
// Three WriteByte calls.
void SendToken(kendral::SerialLink& port, const Token& token);
// Receives three bytes within timeoutMs and compares them in full; a short or late
// reply never matches (the buffer is filled with blanks before the read).
bool ReceiveToken(kendral::SerialLink& port, std::uint32_t timeoutMs, const Token& expected);
// Receives up to n bytes and returns how many came: the first within timeoutMs, each
// further one within the time-out or within kReplyGapMs of the byte before it (the
// driver's gap that ends a block read). Unlike a timed block read it tells a reply
// that came short from one that came whole.
inline constexpr std::uint32_t kReplyGapMs = 50;
int ReceiveBytes(kendral::SerialLink& port, std::uint32_t timeoutMs, std::uint8_t* buf, int n);
// Receives one byte within timeoutMs; true when it is ACK.
bool ReceiveAck(kendral::SerialLink& port, std::uint32_t timeoutMs);
// Sends "SYN" and waits for its echo within timeoutMs.
bool SynHandshake(kendral::SerialLink& port, std::uint32_t timeoutMs);

// ---- opening and closing a dialogue ----

enum class OnMissingDevice {
    kStop,     // discovery failed: the dialogue ends
    kGoOnWith, // discovery failed: close, then go on with the port remembered last
};

enum class BeginResult { kOk, kNotFound, kNoSynEcho };

// Discovery (tries per port), the working line at 115200 baud, the SYN handshake
// within synTimeoutMs, then a purge of everything received before the command.
BeginResult BeginDialogue(kendral::SerialLink& port, std::int32_t tries, std::uint32_t synTimeoutMs,
                          OnMissingDevice onMissing = OnMissingDevice::kStop);
// Sends "END" and waits for the device's ACK within ackTimeoutMs.
bool EndDialogue(kendral::SerialLink& port, std::uint32_t ackTimeoutMs);

// ---- the command exchange of a query ----

struct ExchangeTimeouts {
    std::uint32_t synEcho; // T1: the "SYN" echo
    std::uint32_t answer;  // T2: "DAT" after the command
    std::uint32_t data;    // T3: the data block
    std::uint32_t dataAck; // T4: ACK after the echo of the data
    std::uint32_t endAck;  // T5: ACK after "END"
};

// How far an exchange got. The data are valid (as far as they arrived) from
// kNoDataAck on; only kOk is a complete success.
enum class ExchangeResult {
    kNotFound,    // discovery failed
    kNoSynEcho,   // no or a wrong "SYN" echo; nothing more was sent
    kNoAnswer,    // nothing within T2 after the command
    kWrongAnswer, // an answer other than "DAT"; NAK was sent
    kNoData,      // no data, or fewer bytes than asked, within T3; nothing more was sent
    kNoDataAck,   // the data arrived and were echoed, no ACK followed
    kNoEndAck,    // "END" was not acknowledged
    kOk,
};

constexpr bool DataArrived(ExchangeResult r) {
    return r >= ExchangeResult::kNoDataAck;
}

// One query: discovery (one try per port), the working line, the SYN handshake, the
// purge, the command, "DAT" and ACK (NAK for any other answer), n data bytes into data
// (a block shorter than n is no data: it is neither echoed nor decoded), their echo,
// ACK, "END", ACK.
// The port is left as the exchange ends; the caller closes it.
ExchangeResult RunCommandExchange(kendral::SerialLink& port, const Token& command,
                                  std::uint8_t* data, int n, const ExchangeTimeouts& timeouts,
                                  OnMissingDevice onMissing = OnMissingDevice::kStop);

} // namespace exchange
