#pragma once
#include "protocol/Timing.h"
#include "serial/SerialLink.h"

#include <array>
#include <cstdint>

// The line to the device in one place: its control bytes, speeds and tokens, how often
// the tool tries, and (Timing.h) how long it waits for each answer. docs/protocol.md
// describes the dialogues built from them.
namespace kendral::protocol {

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kProbeByte = 0xFD; // the device announces itself
inline constexpr std::uint8_t kProbeAnswer = SerialLink::kProbeAnswer; // sent by discovery

inline constexpr std::uint32_t kProbeBaud = 4800;  // discovery
inline constexpr std::uint32_t kLineBaud = 115200; // every dialogue

// Discovery listens this many times per port: once before a query and in the
// connection watcher, three times before a write.
inline constexpr std::int32_t kQueryProbeTries = 1;
inline constexpr std::int32_t kWriteProbeTries = 3;

// The longest a healthy device takes to come back to probing once the tool has left
// it: after its probe has been answered it waits this long for "SYN" before it
// announces itself again, and a dialogue the tool broke off ends sooner on its side.
inline constexpr std::uint32_t kBackToProbingMs = 2000;
// The discovery of the one retry of a version read listens that long on the port where
// the device was met last: the retry is not spent on a device that is still in the
// dialogue it abandons only after its silence.
inline constexpr std::int32_t kRetryProbeTries =
    static_cast<std::int32_t>(kBackToProbingMs / SerialLink::kListenReadMs);

// The steps that are repeated (the agreed values, block numbers, data blocks, DB
// packets) end their dialogue at their fifth failure.
inline constexpr int kMaxTries = 5;

// A three-letter token, sent and compared as its three ASCII bytes.
using Token = std::array<std::uint8_t, 3>;
constexpr Token MakeToken(const char (&text)[4]) {
    return Token{static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
                 static_cast<std::uint8_t>(text[2])};
}

inline constexpr Token kSyn = MakeToken("SYN"); // opens a dialogue; echoed
inline constexpr Token kDat = MakeToken("DAT"); // a query's command is accepted
inline constexpr Token kEnd = MakeToken("END"); // closes a dialogue, ends the erase
inline constexpr Token kRdy = MakeToken("RDY"); // ready for the counts

// Queries.
inline constexpr Token kSwv = MakeToken("SWV"); // UI version and model code
inline constexpr Token kVdf = MakeToken("VDF"); // DSP version
inline constexpr Token kVsf = MakeToken("VSF"); // GPS version
inline constexpr Token kVbd = MakeToken("VBD"); // DB stamp
inline constexpr Token kVvr = MakeToken("VVR"); // sound data version

// Writes and their answers.
inline constexpr Token kUws = MakeToken("UWS"); // the UI image
inline constexpr Token kReo = MakeToken("REO");
inline constexpr Token kDsw = MakeToken("DSW"); // the DSP image; after "FSW", the GPS image
inline constexpr Token kFsw = MakeToken("FSW");
inline constexpr Token kM0a = MakeToken("M0A");
inline constexpr Token kM0aAlt = {0x4D, 0x30, 0x40}; // also taken after "FSW" "DSW"
inline constexpr Token kVwu = MakeToken("VWU");      // the sound data, answered by "SYN"
inline constexpr Token kDbw = MakeToken("DBW");      // the GPS database
inline constexpr Token kClr = MakeToken("CLR");      // erase the GPS database

} // namespace kendral::protocol
