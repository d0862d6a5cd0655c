#include "download/WireSteps.h"

namespace kendral::download {

Reply ExpectToken(SerialLink& port, std::uint32_t timeoutMs, const protocol::Token& expected) {
    protocol::Token reply;
    const int got = protocol::ReceiveReplyBytes(port, timeoutMs, reply);
    if (got == 0) {
        return {Reason::kSilent, {}};
    }
    if (reply == expected) {
        return {};
    }
    // Just the got bytes that arrived are kept, so a short reply is reported without the unused
    // tail of the token.
    return {Reason::kWrongAnswer, {reply.begin(), reply.begin() + got}};
}

Reply ReadyByte(SerialLink& port, std::uint32_t timeoutMs, bool countResent) {
    std::vector<std::uint8_t> came;
    switch (protocol::ReceiveReadyByte(port, timeoutMs, countResent, &came)) {
    case protocol::ReadyResult::kReady:
        return {};
    case protocol::ReadyResult::kSilent:
        return {Reason::kSilent, {}};
    case protocol::ReadyResult::kRefused:
        return {Reason::kRefused, came};
    case protocol::ReadyResult::kNotAlone:
        break;
    }
    // A ready byte that did not come alone ends here, and came shows what arrived.
    return {Reason::kWrongAnswer, came};
}

Reply SendUntilAcked(DownloadRun& run, Part part, std::uint32_t index, std::uint32_t timeoutMs,
                     int& failures, const std::function<void()>& send,
                     const std::function<void(std::uint8_t answer, bool again)>& refused) {
    std::uint8_t last = 0;
    const auto onRefused = [&](std::uint8_t answer, bool again) {
        last = answer;
        Event e;
        e.step = Step::kUnitRefused;
        e.part = part;
        e.index = index;
        e.answer = answer;
        e.flag = again;
        if (refused) {
            refused(answer, again);
        }
        run.Emit(e);
    };
    switch (protocol::SendUntilAck(run.Port(), timeoutMs, failures,
                                   {send, onRefused, [&run] { return run.StopRequested(); }})) {
    case protocol::AckResult::kAcked:
        return {};
    case protocol::AckResult::kNoAnswer:
        return {Reason::kSilent, {}};
    case protocol::AckResult::kRefused:
        // The probe byte is no refusal: the device left the dialogue and announces
        // itself again.
        if (last == protocol::kProbeByte) {
            return {Reason::kDeviceLeft, {last}};
        }
        return {Reason::kRefused, {last}};
    case protocol::AckResult::kStopped:
        break;
    }
    return {Reason::kStopped, {}};
}

// Emit names a step that was reached, Broke the one that was not: silence after SYN is reported as
// a break at kSynEchoed, although kSynSent was the last event. On true the line is open and the
// caller sends its write command next.
bool OpenWrite(DownloadRun& run, Part part, std::uint32_t synEchoTimeoutMs) {
    SerialLink& port = run.Port();
    // A stop asked for before the write command goes out: the write does not begin.
    if (run.StopRequested()) {
        run.Broke(part, Step::kFound, Reason::kStopped);
        return false;
    }
    if (!protocol::DiscoverDevice(port, protocol::kWriteProbeTries)) {
        // A stop requested during the search takes precedence, so the user's own stop is not
        // reported as a missing device.
        run.Broke(part, Step::kFound, run.StopRequested() ? Reason::kStopped : Reason::kNoDevice);
        return false;
    }
    run.Emit(Step::kFound, part);
    protocol::OpenWorkingLine(port);
    run.Emit(Step::kLineOpen, part);
    protocol::SendToken(port, protocol::kSyn);
    run.Emit(Step::kSynSent, part);
    if (const Reply r = ExpectToken(port, synEchoTimeoutMs, protocol::kSyn); !r) {
        run.Broke(part, Step::kSynEchoed, run.StopRequested() ? Reason::kStopped : r.reason, 0,
                  r.answer);
        return false;
    }
    run.Emit(Step::kSynEchoed, part);
    if (run.StopRequested()) {
        run.Broke(part, Step::kCommandSent, Reason::kStopped);
        return false;
    }
    // Drops whatever trails the SYN echo, which could otherwise be read as the answer to the
    // caller's command.
    port.Purge();
    return true;
}

Reply RecordEndAnswer(DownloadRun& run, Part part, std::uint32_t timeoutMs) {
    std::uint8_t b = 0;
    const bool answered = run.Port().TimedReadByte(timeoutMs, b);
    // Recorded for silence too; the answered flag is what tells it from a received zero byte.
    run.RecordEnd(part, answered && b == protocol::kAck, answered, b);
    if (!answered) {
        return {Reason::kSilent, {}};
    }
    return b == protocol::kAck ? Reply{} : Reply{Reason::kWrongAnswer, {b}};
}

} // namespace kendral::download
