#pragma once
#include "download/DownloadRun.h"
#include "protocol/Exchange.h"

#include <functional>
#include <vector>

// The protocol's steps as the writes use them: each says, when it fails, why.
namespace kendral::download {

// The answer to one step: true when it was the one expected.
struct Reply {
    Reason reason = Reason::kNone;
    std::vector<std::uint8_t> answer; // every byte that came of a wrong answer

    explicit operator bool() const { return reason == Reason::kNone; }
};

// A three-byte token within timeoutMs (as protocol::ReceiveToken).
Reply ExpectToken(SerialLink& port, std::uint32_t timeoutMs, const protocol::Token& expected);

// The ready byte after an agreed count (as protocol::ReceiveReadyByte).
Reply ReadyByte(SerialLink& port, std::uint32_t timeoutMs, bool countResent);

// Sends one unit (block number, block, packet) until the device acknowledges it, as
// protocol::SendUntilAck does, stopping at the run's stop token. Each refusal goes out
// as an event (and to `refused` when given).
Reply SendUntilAcked(DownloadRun& run, Part part, std::uint32_t index, std::uint32_t timeoutMs,
                     int& failures, const std::function<void()>& send,
                     const std::function<void(std::uint8_t answer, bool again)>& refused = {});

// The opening of every write: discovery (its tries), the working line, "SYN" and its
// echo within synEchoTimeoutMs, then a purge, each step an event. False when the write
// broke off (recorded in the run), a stop asked for before the write command included.
bool OpenWrite(DownloadRun& run, Part part, std::uint32_t synEchoTimeoutMs);

// The answer to the "END" that closes a write, into the run; returns what came.
Reply RecordEndAnswer(DownloadRun& run, Part part, std::uint32_t timeoutMs);

} // namespace kendral::download
