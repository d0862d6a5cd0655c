/*
 * Plays the device end of a serial update dialogue as a state machine that takes the time from its
 * caller. Bytes from the tool enter through Feed and OnByte, which gather frames of the length
 * last set by ExpectBytes; OnFrame hands each to the handler for what is expected, and the handler
 * sets the next expectation or ends the dialogue. Planned replies pass through Answer, where a
 * fault may change, delay or withhold them, and wait in m_out until TakeDue collects them. Advance
 * runs the probe, erase and silence timers, and NextWake tells when it is next needed. With a
 * replay set, input, time and line speed go to the replay instead.
 */
#include "DeviceProtocol.h"

#include "TraceReplay.h"
#include "package/PackageFormat.h"
#include "protocol/Timing.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace kendral::devsim {

namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
// Sent at rest, once per probe interval, until the tool answers it.
constexpr std::uint8_t kProbe = 0xFD;
// Three of these in a row open a dialogue; OnByte counts them in m_feCount.
constexpr std::uint8_t kProbeAnswer = 0xFE;
constexpr std::uint8_t kEraseBusy = 0x2E; // '.', sent while the erase runs
// Every byte changes, so a non-empty "wrong" reply cannot equal the normal one: ACK 0x06 becomes
// 0x53.
constexpr std::uint8_t kWrongMask = 0x55; // the "wrong" fault flips these bits

// Copies exactly three characters and no terminator, so t must point to at least three.
std::vector<std::uint8_t> Token(const char* t) {
    return {t, t + 3};
}

// The length is tested first, so a frame of another size is no match and token is read for three
// characters at most.
bool Is(const std::vector<std::uint8_t>& bytes, const char* token) {
    return bytes.size() == 3 && std::equal(bytes.begin(), bytes.end(), token);
}

// Gives at most eight bytes in hex. A longer run ends in its total length, and a three-byte one
// made of printable characters from '0' up also gets its text, as in 53 59 4E "SYN".
std::string Describe(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[8];
    const std::size_t shown = std::min<std::size_t>(bytes.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    if (bytes.size() > shown) {
        out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    } else if (bytes.size() == 3 && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) {
                   return c >= 0x30 && c < 0x7F;
               })) {
        out += " \"" + std::string(bytes.begin(), bytes.end()) + "\"";
    }
    return out;
}

// Reads n bytes, low byte first, with positions past the end counting as zero: 34 12 gives 0x1234.
// n must not exceed 4, or the shift would leave the 32-bit result.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n && from + i < b.size(); ++i) {
        v |= static_cast<std::uint32_t>(b[from + i]) << (8 * i);
    }
    return v;
}

// Changes ASCII letters alone and does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

namespace fmt = kendral::package::format;

// The version an image written carries: its trailer (version word, "DRSW", the image's
// tag) as the last bytes of its blocks, where the package builder puts a copy of it
// into the padding. None when the blocks do not end with one.
std::optional<std::uint16_t> ImageVersionIn(const std::vector<std::uint8_t>& data,
                                            const std::string& part) {
    constexpr std::size_t n = fmt::kImageTrailerLength;
    // Fewer bytes than a trailer would put the pointer below before the start of the data.
    if (data.size() < n) {
        return std::nullopt;
    }
    const std::uint8_t* t = data.data() + data.size() - n;
    // Any part other than "ui" and "dsp" is compared with the GPS tag.
    const char* tag = part == "ui" ? fmt::kUiTag : part == "dsp" ? fmt::kDspTag : fmt::kGpsTag;
    if (!fmt::TagEquals(t + 2, fmt::kTrailerMagic, 4) || !fmt::TagEquals(t + 6, tag, 3)) {
        return std::nullopt;
    }
    // The version has ten bits, the low byte and the two lowest bits of the next; the other six
    // are masked off. Bytes 2C 05 give 0x2C + 256 = 300.
    const std::uint16_t version = static_cast<std::uint16_t>(t[0] | ((t[1] & 3) << 8));
    // Version 0 counts as no version, so Complete leaves the state as it was.
    return version != 0 ? std::optional(version) : std::nullopt;
}

// The version the sound data written carries: bytes 0-1 of its sound info, the last 12
// bytes of its blocks (the tool sends them descrambled).
std::optional<std::uint16_t> SoundVersionIn(const std::vector<std::uint8_t>& data) {
    if (data.size() < fmt::kSoundInfoLength) {
        return std::nullopt;
    }
    const std::uint8_t* info = data.data() + data.size() - fmt::kSoundInfoLength;
    // All 16 bits are returned here, but Complete keeps just the low byte in the device state.
    return static_cast<std::uint16_t>(info[0] | (info[1] << 8));
}

} // namespace

// The first probe is due at once, and the construction time is the zero of all log stamps.
DeviceProtocol::DeviceProtocol(DeviceState state, ProtocolTiming timing, TimePoint now)
    : m_state(state), m_timing(timing), m_start(now), m_nextProbe(now), m_lastRx(now),
      m_lastTxDue(now), m_lastAdvance(now) {}

// Sets the version a part shows after its next writes; a negative one removes the setting. The key
// has to be the name OnCommand gives the part, such as "ui" or "sound". An entry for "db" has no
// effect, because Complete does not apply versions to it.
void DeviceProtocol::SetVersionOnWrite(const std::string& part, int version) {
    if (version < 0) {
        m_versionOnWrite.erase(part);
    } else {
        m_versionOnWrite[part] = version;
    }
}

// Stamps the line with seconds and milliseconds since construction, so 12345 ms reads 12.345. Send
// passes the due time, so the line of a delayed reply can carry a later stamp than the lines after
// it.
void DeviceProtocol::Log(const std::string& line, TimePoint now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%6lld.%03lld ", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    m_log.push_back(stamp + line);
}

// Gathers stray bytes into one log line. OnByte and OnFrame call it before they log a frame, which
// keeps the log in the order of arrival.
void DeviceProtocol::FlushGarbage(TimePoint now) {
    if (!m_garbage.empty()) {
        Log("ignored " + Describe(m_garbage), now);
        m_garbage.clear();
    }
}

std::vector<std::string> DeviceProtocol::TakeLog() {
    // Hands over the lines and leaves an empty log, so each line is delivered once.
    return std::exchange(m_log, {});
}

std::vector<CompletedDialogue> DeviceProtocol::TakeCompleted() {
    return std::exchange(m_completed, {});
}

// The wait for the rest of a probe answer is not yet a dialogue. Under a replay, m_mode still
// tells whether the device is unplugged or hung up, and the replay knows the rest.
bool DeviceProtocol::InDialogue() const {
    if (m_replay) {
        return m_mode != Mode::Unplugged && m_mode != Mode::HungUp && m_replay->InDialogue();
    }
    return m_mode == Mode::Dialogue;
}

void DeviceProtocol::SetReplay(const std::string& traceText, bool loose,
                               std::function<void(const std::string&)> report, TimePoint now) {
    // The replay starts without the line speed this object already has, so it is passed on below.
    // The report callback is stored before TakeFromReplay, which may call it at once.
    m_replay = std::make_shared<TraceReplay>(traceText, loose, m_timing.probeInterval, now);
    m_replayReport = std::move(report);
    m_replay->SetLineSpeed(m_baud, now);
    TakeFromReplay(now);
}

// Moves what the replay has produced into this object's queue and log and passes its reports to
// the callback, if there is one. It has to follow each step given to the replay, or its output
// would stay there.
void DeviceProtocol::TakeFromReplay(TimePoint now) {
    Send(m_replay->TakeOutput(), now);
    for (const std::string& line : m_replay->TakeLog()) {
        Log(line, now);
    }
    for (const std::string& report : m_replay->TakeReports()) {
        if (m_replayReport) {
            m_replayReport(report);
        }
    }
}

// Not the opposite of InDialogue: without a replay, a half-finished probe answer is neither idle
// nor a dialogue.
bool DeviceProtocol::Idle() const {
    if (m_replay) {
        return !InDialogue();
    }
    return m_mode == Mode::Probing || m_mode == Mode::Unplugged || m_mode == Mode::HungUp;
}

// ---- output ------------------------------------------------------------------------

void DeviceProtocol::Send(std::vector<std::uint8_t> bytes, TimePoint due, bool quiet) {
    if (bytes.empty()) {
        return;
    }
    // A segment is never due before the one queued ahead of it, so bytes leave in the order they
    // were sent. If a late reply is due in 500 ms, a NAK sent now waits those 500 ms too.
    due = std::max(due, m_out.empty() ? due : m_out.back().due);
    if (!quiet) {
        Log("tx " + Describe(bytes), due);
    }
    m_out.push_back(Segment{due, std::move(bytes)});
    // Outlives the queue entry, because EndDialogue and SilenceDeadline count from the last
    // transmission even after it was collected.
    m_lastTxDue = std::max(m_lastTxDue, due);
}

std::vector<std::uint8_t> DeviceProtocol::TakeDue(TimePoint now) {
    std::vector<std::uint8_t> out;
    // Send keeps the queue in due order, so the first segment that is not yet due ends the search.
    while (!m_out.empty() && m_out.front().due <= now) {
        out.insert(out.end(), m_out.front().bytes.begin(), m_out.front().bytes.end());
        m_out.pop_front();
    }
    return out;
}

// How long the tool waits for the device's answer at a step, as the tool defines it:
// the device's own behaviour stays written here, only these references come from the
// tool.
int DeviceProtocol::ToolTimeoutMs(std::string_view step) const {
    using namespace kendral::protocol;
    // m_kind keeps its value after a dialogue ends, so the mode and the part are tested as well
    // before the sound timeouts are chosen.
    const bool sound = m_kind == Kind::Sound && m_mode == Mode::Dialogue && !m_part.empty();
    const bool vvr = m_command == "VVR";
    const QueryTimeouts& query = vvr ? kSoundVersionQueryTimeouts : kVersionQueryTimeouts;
    const WriteTimeouts& write = sound ? kSoundWriteTimeouts : kImageWriteTimeouts;
    // Stays 0 for a step with no entry below; a delay counted from the timeout is then just the
    // delay the fault itself names.
    std::uint32_t ms = 0;
    if (step == "probe") {
        ms = 50; // one listening read of the tool's discovery (its serial layer)
    } else if (step == "syn") {
        // The command is not known yet: the longest wait for the echo.
        ms = std::max({kVersionQueryTimeouts.synEcho, kSoundVersionQueryTimeouts.synEcho,
                       kImageWriteTimeouts.synEcho, kSoundWriteTimeouts.synEcho,
                       kDbWriteTimeouts.synEcho});
    } else if (step == "answer") {
        ms = m_kind == Kind::Query ? query.answer
             : m_kind == Kind::Db  ? kDbWriteTimeouts.readyReply
                                   : write.answer;
    } else if (step == "data") {
        ms = query.data;
    } else if (step == "dataack") {
        ms = query.dataAck;
    } else if (step == "rdy") {
        ms = m_kind == Kind::Db ? kDbWriteTimeouts.readyReply : write.readyReply;
    } else if (step == "count") {
        ms = m_kind == Kind::Db ? kDbWriteTimeouts.valueEcho : write.countEcho;
    } else if (step == "word" || step == "stamp") {
        ms = kDbWriteTimeouts.valueEcho;
    } else if (step == "ready") {
        ms = write.readyByte;
    } else if (step == "number") {
        // Block numbers are sent for images alone, so no choice by kind is needed.
        ms = kImageWriteTimeouts.numberAck;
    } else if (step == "block") {
        ms = write.blockAck;
    } else if (step == "erase") {
        ms = kDbWriteTimeouts.eraseByte;
    } else if (step == "eraseend") {
        ms = kDbWriteTimeouts.eraseEnd;
    } else if (step == "packet") {
        ms = kDbWriteTimeouts.packetAck;
    } else if (step == "end") {
        ms = m_kind == Kind::Query ? query.endAck
             : m_kind == Kind::Db  ? kDbWriteTimeouts.endAck
                                   : write.endAck;
    }
    return static_cast<int>(ms);
}

DeviceProtocol::Answered DeviceProtocol::Answer(std::string_view step, int index,
                                                std::vector<std::uint8_t> normal, TimePoint now,
                                                std::string_view alias) {
    // A fault is looked up by part, step and index, then under the alias if the step gave none.
    // Callers choose the next state by the outcome: Normal goes on, Other means different bytes
    // went out, Silent means nothing did. After Left the dialogue is already gone, and the caller
    // must not set an expectation.
    auto fired = m_faults.Fire(m_part, step, index);
    if (!fired && !alias.empty()) {
        fired = m_faults.Fire(m_part, alias, index);
    }
    // These steps repeat often and would fill the log with identical replies.
    const bool quiet = step == "probe" || step == "number" || step == "block" || step == "packet";
    if (!fired) {
        Send(normal, now, quiet);
        return {Outcome::Normal, std::move(normal)};
    }
    std::string where(step);
    if (index >= 0) {
        where += std::to_string(index);
    }
    Log("fault " + fired->text + " fires at " + (m_part.empty() ? "" : m_part + ".") + where, now);
    std::vector<std::uint8_t> sent;
    TimePoint due = now;
    switch (fired->action.kind) {
    case FaultKind::Silent:
        break;
    case FaultKind::Nak:
        sent = {kNak};
        break;
    case FaultKind::Wrong:
        sent = normal;
        for (auto& b : sent) {
            b ^= kWrongMask;
        }
        break;
    case FaultKind::Short:
        sent = normal;
        // A negative length drops the last byte, any other keeps that many from the front. A
        // length not below the reply's own changes nothing, and the outcome is then Normal.
        if (fired->action.shortLength < 0) {
            if (!sent.empty()) {
                sent.pop_back();
            }
        } else if (static_cast<std::size_t>(fired->action.shortLength) < sent.size()) {
            sent.resize(static_cast<std::size_t>(fired->action.shortLength));
        }
        break;
    case FaultKind::Late: {
        sent = normal;
        // Counted from the tool's timeout, a delay of 50 at the probe is 50 + 50 = 100 ms. A
        // negative delay gives a reply just before the timeout, and the sum is held at 0 or above.
        const int delay = fired->action.fromTimeout ? ToolTimeoutMs(step) + fired->action.delayMs
                                                    : fired->action.delayMs;
        due = now + std::chrono::milliseconds(std::max(delay, 0));
        break;
    }
    case FaultKind::Idle:
        // As after a reset: the dialogue is gone and the device announces itself
        // again at once, whatever speed the line is at.
        m_out.clear();
        m_lastTxDue = now;
        EndDialogue("back to rest", now);
        m_probeAnySpeed = true;
        // Has to come after EndDialogue, which puts the next probe a whole interval ahead.
        m_nextProbe = now;
        return {Outcome::Left, {}};
    case FaultKind::Bytes:
        sent = fired->action.bytes;
        break;
    case FaultKind::HangUp:
        Log("hang-up", now);
        m_out.clear();
        // Nothing leaves this mode: input, timers and plugging in all return early when they find
        // it.
        m_mode = Mode::HungUp;
        m_expect = Expect::None;
        return {Outcome::Left, {}};
    }
    // A one-byte ACK cut short is empty here, so it counts as silence and not as a different
    // reply.
    if (sent.empty()) {
        return {Outcome::Silent, {}};
    }
    // A reply changed or delayed by a fault is logged even at the steps that are otherwise quiet,
    // except for the probe.
    Send(sent, due, step == "probe");
    // The bytes are compared, not the fault: a late but unchanged reply is Normal, and the
    // dialogue moves on at once while the reply still waits in the queue.
    const Outcome o = sent == normal ? Outcome::Normal : Outcome::Other;
    return {o, std::move(sent)};
}

// ---- input -------------------------------------------------------------------------

void DeviceProtocol::Feed(const std::uint8_t* data, std::size_t n, TimePoint now) {
    if (m_replay) {
        // While the device is unplugged or hung up, the bytes are dropped and the replay does not
        // learn of them.
        if (Plugged() && m_mode != Mode::HungUp) {
            m_replay->Feed(data, n, now);
            TakeFromReplay(now);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The first probe answer arrives in Probing and is not stamped here; OnByte sets
        // m_waitStart for it, and SilenceDeadline takes the later of the two.
        if (m_mode == Mode::Dialogue || m_mode == Mode::ProbeAnswer) {
            m_lastRx = now;
        }
        OnByte(data[i], now);
    }
    FlushGarbage(now);
}

void DeviceProtocol::OnByte(std::uint8_t b, TimePoint now) {
    switch (m_mode) {
    case Mode::Unplugged:
    case Mode::HungUp:
        return;
    case Mode::Probing:
    case Mode::ProbeAnswer:
        // The answers must come in a row: after FE FE 00, three more FE are needed. Falling back
        // to Probing also lets the probes go on.
        if (b != kProbeAnswer) {
            m_garbage.push_back(b);
            m_feCount = 0;
            m_mode = Mode::Probing;
            return;
        }
        if (++m_feCount == 1) {
            m_mode = Mode::ProbeAnswer; // no more probes: they would land in the dialogue
            // A probe delayed by a fault could still be queued here.
            m_out.clear();
            m_waitStart = now;
        }
        // A fourth FE finds the dialogue open and is passed over in the wait for "SYN".
        if (m_feCount == 3) {
            FlushGarbage(now);
            StartDialogue(now);
        }
        return;
    case Mode::Dialogue:
        break;
    }

    // This is the state while the erase runs, when the device takes no input.
    if (m_expect == Expect::None) {
        m_garbage.push_back(b);
        return;
    }
    if (m_expect == Expect::Syn) {
        // Anything before "SYN" (leftovers of an earlier dialogue) is passed over.
        m_rx.push_back(b);
        // The window moves on by one byte: with FE 53 59 held, 4E pushes out FE and leaves "SYN".
        if (m_rx.size() > 3) {
            m_garbage.push_back(m_rx.front());
            m_rx.erase(m_rx.begin());
        }
        if (Is(m_rx, "SYN")) {
            FlushGarbage(now);
            m_rx.clear();
            Log("rx \"SYN\"", now);
            // The command has not come yet, so m_part is empty and a fault here is looked up
            // without a part.
            const Answered a = Answer("syn", -1, Token("SYN"), now);
            if (a.outcome == Outcome::Normal) {
                ExpectBytes(Expect::Command, 3, now);
            } else if (a.outcome != Outcome::Left) {
                EndDialogue("SYN not echoed", now);
            }
        }
        return;
    }
    m_rx.push_back(b);
    if (m_rx.size() >= m_need) {
        // m_rx is emptied before the handler runs, because the handler may already put the first
        // byte of the next frame into it.
        OnFrame(std::exchange(m_rx, {}), now);
    }
}

// Starts a new wait of n bytes and restarts its silence time. It drops what m_rx holds, so a byte
// to be kept must be added after the call.
void DeviceProtocol::ExpectBytes(Expect e, std::size_t n, TimePoint now) {
    m_expect = e;
    m_need = n;
    m_rx.clear();
    m_waitStart = now;
}

void DeviceProtocol::OnFrame(std::vector<std::uint8_t> frame, TimePoint now) {
    FlushGarbage(now);
    // OnBlock logs blocks itself, with the number and the checksum result. A frame has the length
    // that was asked for, which is why the cases below read frame[0] without a test.
    if (m_expect != Expect::Block) {
        Log("rx " + Describe(frame), now);
    }
    switch (m_expect) {
    case Expect::Command:
        OnCommand(std::string(frame.begin(), frame.end()), now);
        return;
    case Expect::Command2:
        if (Is(frame, "DSW")) {
            // Enters OnCommand a second time; m_part, set to "gps" by the first pass, leads it
            // past the wait for "DSW".
            OnCommand("FSW", now);
        } else {
            Send({kNak}, now);
            EndDialogue("\"FSW\" not followed by \"DSW\"", now);
        }
        return;
    case Expect::QueryAck:
        if (frame[0] != kAck) {
            EndDialogue("the tool refused \"DAT\"", now);
            return;
        }
        {
            const std::vector<std::uint8_t> data = QueryData();
            Answered a = Answer("data", -1, data, now);
            if (a.outcome == Outcome::Silent) {
                EndDialogue("data withheld", now);
            } else if (a.outcome != Outcome::Left) {
                // The tool echoes a short block with zeros where nothing came.
                a.sent.resize(data.size(), 0);
                // Keeps the bytes as sent, so a faulty answer that the tool echoes faithfully
                // still passes the comparison. Resizing also cuts a longer answer to the length of
                // the data.
                m_sentData = std::move(a.sent);
                ExpectBytes(Expect::QueryEcho, data.size(), now);
            }
        }
        return;
    case Expect::QueryEcho:
        if (frame != m_sentData) {
            Send({kNak}, now);
            EndDialogue("echo differs from the data", now);
            return;
        }
        if (const Answered a = Answer("dataack", -1, {kAck}, now); a.outcome == Outcome::Normal) {
            ExpectBytes(Expect::End, 3, now);
        } else if (a.outcome != Outcome::Left) {
            EndDialogue("echo not acknowledged", now);
        }
        return;
    case Expect::CmdAck:
        if (frame[0] != kAck) {
            EndDialogue("the tool refused the answer to " + m_command, now);
            return;
        }
        if (const Answered a = Answer("rdy", -1, Token("RDY"), now); a.outcome == Outcome::Normal) {
            BeginValue(Value::Count, now);
        } else if (a.outcome != Outcome::Left) {
            EndDialogue("no \"RDY\"", now);
        }
        return;
    // A sound write has a handshake of its own: "VWU" is answered with "SYN", the tool sends "SYN"
    // again, and then "RDY" leads to the count.
    case Expect::SoundSyn:
        if (!Is(frame, "SYN")) {
            EndDialogue("no second \"SYN\"", now);
            return;
        }
        if (const Answered a = Answer("rdy", -1, Token("RDY"), now); a.outcome == Outcome::Normal) {
            BeginValue(Value::Count, now);
        } else if (a.outcome != Outcome::Left) {
            EndDialogue("no \"RDY\"", now);
        }
        return;
    case Expect::Value:
        OnValue(std::move(frame), now);
        return;
    case Expect::Verdict:
        if (frame[0] == kAck) {
            OnValueAgreed(now);
        } else if (frame[0] == kNak) {
            // After a NAK the value comes again in full; the one held in m_valueBytes is replaced
            // by it.
            ExpectBytes(Expect::Value, ValueSize(), now);
        } else {
            // No verdict: the tool sends the value again at once.
            ExpectBytes(Expect::Value, ValueSize(), now);
            // The byte read as a verdict is the first of the repeated value. It is added after
            // ExpectBytes, which empties m_rx, and cannot complete a frame alone, since values
            // have at least two bytes.
            m_rx.push_back(frame[0]);
        }
        return;
    case Expect::Number:
        OnNumber(frame, now);
        return;
    case Expect::Block:
        OnBlock(frame, now);
        return;
    case Expect::Clr:
        if (!Is(frame, "CLR")) {
            Send({kNak}, now);
            EndDialogue("expected \"CLR\"", now);
            return;
        }
        // With nothing expected, Advance does not apply the silence limit, so the tool may stay
        // quiet for the whole erase.
        m_expect = Expect::None;
        m_erasing = true;
        m_eraseLeft = m_timing.eraseBusyBytes;
        m_nextErase = now + m_timing.eraseInterval;
        Log("erasing", now);
        return;
    case Expect::EraseEnd:
        if (!Is(frame, "END")) {
            Send({kNak}, now);
            EndDialogue("expected \"END\" after the erase", now);
            return;
        }
        if (const Answered a = Answer("eraseend", -1, Token("RDY"), now);
            a.outcome == Outcome::Normal) {
            StartBlocks(now);
        } else if (a.outcome != Outcome::Left) {
            EndDialogue("no \"RDY\" after the erase", now);
        }
        return;
    case Expect::End:
        OnFinalEnd(frame, now);
        return;
    // OnByte deals with both of these before a frame is formed.
    case Expect::None:
    case Expect::Syn:
        return;
    }
}

std::vector<std::uint8_t> DeviceProtocol::QueryData() const {
    auto word = [&](std::uint16_t version) {
        // The model takes the upper six bits and the version the lower ten, sent low byte first:
        // model 2 with version 300 is 2048 + 300 = 0x092C, sent as 2C 09. Higher bits of either
        // are cut off.
        const std::uint16_t w =
            static_cast<std::uint16_t>(((m_state.model & 0x3F) << 10) | (version & 0x3FF));
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(w & 0xFF),
                                         static_cast<std::uint8_t>(w >> 8)};
    };
    if (m_command == "SWV") {
        return word(m_state.ui);
    }
    if (m_command == "VDF") {
        return word(m_state.dsp);
    }
    if (m_command == "VSF") {
        return word(m_state.gps);
    }
    if (m_command == "VBD") {
        const std::uint32_t s = m_state.dbStamp;
        return {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8),
                static_cast<std::uint8_t>(s >> 16), static_cast<std::uint8_t>(s >> 24)};
    }
    return {m_state.sound, 0}; // "VVR": the second byte is not used
}

// Sets the kind, the part and, for writes, the block size, then sends the first reply. The part
// has to be set before Answer, which looks up faults by it.
void DeviceProtocol::OnCommand(const std::string& cmd, TimePoint now) {
    m_command = cmd;
    if (cmd == "SWV" || cmd == "VDF" || cmd == "VSF" || cmd == "VBD" || cmd == "VVR") {
        m_kind = Kind::Query;
        m_part = Lower(cmd);
        const Answered a = Answer("answer", -1, Token("DAT"), now);
        if (a.outcome == Outcome::Normal) {
            ExpectBytes(Expect::QueryAck, 1, now);
        } else if (a.outcome != Outcome::Left) {
            EndDialogue("command not answered with \"DAT\"", now);
        }
        return;
    }
    // The first "FSW" gets no reply; the device waits for "DSW" and answers the pair as one
    // command.
    if (cmd == "FSW" && m_part.empty()) {
        m_part = "gps"; // "DSW" follows
        ExpectBytes(Expect::Command2, 3, now);
        return;
    }
    if (cmd == "UWS" || cmd == "DSW" || cmd == "FSW") {
        m_kind = Kind::Image;
        m_part = cmd == "UWS" ? "ui" : cmd == "DSW" ? "dsp" : "gps";
        m_blockSize = 512;
        const Answered a = Answer("answer", -1, Token(cmd == "UWS" ? "REO" : "M0A"), now);
        // A fault may replace the GPS answer with 4D 30 40, which comes back as Other. It is
        // recognised by its bytes, and the write goes on as after "M0A".
        const bool alternative =
            m_part == "gps" && a.sent == std::vector<std::uint8_t>{0x4D, 0x30, 0x40};
        if (a.outcome == Outcome::Normal || alternative) {
            ExpectBytes(Expect::CmdAck, 1, now);
        } else if (a.outcome != Outcome::Left) {
            EndDialogue("write command not acknowledged", now);
        }
        return;
    }
    if (cmd == "VWU") {
        m_kind = Kind::Sound;
        m_part = "sound";
        m_blockSize = 1024;
        const Answered a = Answer("answer", -1, Token("SYN"), now);
        if (a.outcome == Outcome::Normal) {
            ExpectBytes(Expect::SoundSyn, 3, now);
        } else if (a.outcome != Outcome::Left) {
            EndDialogue("\"VWU\" not answered", now);
        }
        return;
    }
    if (cmd == "DBW") {
        m_kind = Kind::Db;
        m_part = "db";
        m_blockSize = 128;
        // "RDY" is both the answer to the command and the go-ahead here, so a fault set for either
        // step name fires.
        const Answered a = Answer("rdy", -1, Token("RDY"), now, "answer");
        if (a.outcome == Outcome::Normal) {
            BeginValue(Value::Word, now);
        } else if (a.outcome != Outcome::Left) {
            EndDialogue("\"DBW\" not answered with \"RDY\"", now);
        }
        return;
    }
    Send({kNak}, now);
    EndDialogue("unknown command", now);
}

// An image count is four bytes long, of which OnValueAgreed uses the last two.
std::size_t DeviceProtocol::ValueSize() const {
    switch (m_value) {
    case Value::Word:
        return 2;
    case Value::Stamp:
        return 4;
    case Value::Count:
        return m_kind == Kind::Image ? 4 : 2;
    }
    return 2;
}

void DeviceProtocol::BeginValue(Value v, TimePoint now) {
    // Has to be set first, because ValueSize reads it.
    m_value = v;
    ExpectBytes(Expect::Value, ValueSize(), now);
}

// Sends a value back to the tool, which then gives its verdict on the echo. The verdict is awaited
// even after a wrong echo, as agreeing is up to the tool.
void DeviceProtocol::OnValue(std::vector<std::uint8_t> frame, TimePoint now) {
    const char* step = m_value == Value::Word    ? "word"
                       : m_value == Value::Stamp ? "stamp"
                                                 : "count";
    // Keeps the value as received, before frame is moved away, so a fault in the echo does not
    // reach the value used later.
    m_valueBytes = frame;
    const Answered a = Answer(step, -1, std::move(frame), now);
    switch (a.outcome) {
    case Outcome::Silent:
        // The tool counts a failure and sends the value again, without NAK.
        ExpectBytes(Expect::Value, ValueSize(), now);
        return;
    case Outcome::Normal:
    case Outcome::Other:
        ExpectBytes(Expect::Verdict, 1, now);
        return;
    case Outcome::Left:
        return;
    }
}

// Takes the agreed value and asks for the next: a DB write goes through word, stamp and count, the
// other writes have a count alone.
void DeviceProtocol::OnValueAgreed(TimePoint now) {
    const std::vector<std::uint8_t>& v = m_valueBytes;
    switch (m_value) {
    case Value::Word:
        Log("DB control word " + std::to_string(Le(v, 0, 2)), now);
        BeginValue(Value::Stamp, now);
        return;
    case Value::Stamp:
        // Held back until Complete, so a write that breaks off leaves the stamp of the device as
        // it was.
        m_dbStampBytes = v;
        Log("DB stamp " + std::to_string(Le(v, 0, 4)), now);
        BeginValue(Value::Count, now);
        return;
    case Value::Count:
        break;
    }
    if (m_kind == Kind::Db) {
        m_blockCount = Le(v, 0, 2);
        Log("packet count " + std::to_string(m_blockCount), now);
        ExpectBytes(Expect::Clr, 3, now);
        return;
    }
    // An image count sits in bytes 2 and 3, so 00 00 10 00 means 16 blocks.
    m_blockCount = m_kind == Kind::Image ? Le(v, 2, 2) : Le(v, 0, 2);
    Log("block count " + std::to_string(m_blockCount), now);
    const Answered a = Answer("ready", -1, {kAck}, now);
    if (a.outcome == Outcome::Left) {
        return;
    }
    // Any outcome other than Silent and Left carries at least one byte, so sent[0] exists once
    // Silent is ruled out.
    if (a.outcome == Outcome::Silent || a.sent[0] == kNak) {
        EndDialogue("not ready", now);
        return;
    }
    StartBlocks(now); // any ready byte but NAK lets the blocks begin
}

void DeviceProtocol::StartBlocks(TimePoint now) {
    m_index = 0;
    m_received.clear();
    // With no blocks to come, the final "END" is next; OnBlock tests the count after a block and
    // could not catch zero.
    if (m_blockCount == 0) {
        ExpectBytes(Expect::End, 3, now);
    } else if (m_kind == Kind::Image) {
        ExpectBytes(Expect::Number, 2, now);
    } else {
        // The extra byte is the checksum behind the data.
        ExpectBytes(Expect::Block, m_blockSize + 1, now);
    }
}

void DeviceProtocol::OnNumber(const std::vector<std::uint8_t>& frame, TimePoint now) {
    const std::uint32_t number = Le(frame, 0, 2);
    // A wrong number gets a NAK and leaves m_index alone, so the same block stays due.
    if (number != (m_index & 0xFFFF)) {
        Log("block number " + std::to_string(number) + " where " + std::to_string(m_index) +
                " was due",
            now);
        Send({kNak}, now);
        ExpectBytes(Expect::Number, 2, now);
        return;
    }
    const Answered a = Answer("number", static_cast<int>(m_index), {kAck}, now);
    switch (a.outcome) {
    case Outcome::Normal:
        ExpectBytes(Expect::Block, m_blockSize + 1, now);
        return;
    case Outcome::Other:
        ExpectBytes(Expect::Number, 2, now);
        return; // sent again
    case Outcome::Silent:
        EndDialogue("block number not acknowledged", now);
        return;
    case Outcome::Left:
        return;
    }
}

// Checks the XOR of the data bytes against the byte behind them: data 01 02 04 needs 07. After a
// wrong sum the block alone is awaited again, for images too, without a new number.
void DeviceProtocol::OnBlock(const std::vector<std::uint8_t>& frame, TimePoint now) {
    const char* step = m_kind == Kind::Db ? "packet" : "block";
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < m_blockSize; ++i) {
        sum ^= frame[i];
    }
    const bool ok = sum == frame[m_blockSize];
    Log(std::string("rx ") + step + " " + std::to_string(m_index) +
            (ok ? " checksum ok" : " checksum wrong"),
        now);
    if (!ok) {
        Send({kNak}, now);
        ExpectBytes(Expect::Block, m_blockSize + 1, now);
        return;
    }
    const Answered a = Answer(step, static_cast<int>(m_index), {kAck}, now);
    switch (a.outcome) {
    case Outcome::Normal:
        // Stored only once the normal ACK has been given, so a block sent again after another
        // reply is not stored twice.
        m_received.insert(m_received.end(), frame.begin(), frame.begin() + m_blockSize);
        if (++m_index == m_blockCount) {
            ExpectBytes(Expect::End, 3, now);
        } else if (m_kind == Kind::Image) {
            ExpectBytes(Expect::Number, 2, now);
        } else {
            ExpectBytes(Expect::Block, m_blockSize + 1, now);
        }
        return;
    // The tool did not get a proper ACK, so m_index stays and the same block is taken again.
    case Outcome::Other:
        ExpectBytes(Expect::Block, m_blockSize + 1, now);
        return; // again
    case Outcome::Silent:
        EndDialogue(std::string(step) + " not acknowledged", now);
        return;
    case Outcome::Left:
        return;
    }
}

void DeviceProtocol::OnFinalEnd(const std::vector<std::uint8_t>& frame, TimePoint now) {
    if (!Is(frame, "END")) {
        Send({kNak}, now);
        EndDialogue("expected \"END\"", now);
        return;
    }
    const Answered a = Answer("end", -1, {kAck}, now);
    if (a.outcome == Outcome::Normal) {
        // Has to run before EndDialogue, which clears the command, the part and the received data.
        // If the ACK is changed or withheld, the write is not recorded and the versions stay.
        Complete(now);
        EndDialogue("done", now);
    } else if (a.outcome != Outcome::Left) {
        EndDialogue("\"END\" not acknowledged", now);
    }
}

// Records the finished dialogue and, for a write, updates the version the device will report.
// Queries are recorded as well, with no data.
void DeviceProtocol::Complete(TimePoint now) {
    CompletedDialogue done;
    done.command = m_command;
    done.part = m_part;
    done.write = m_kind != Kind::Query;
    if (done.write) {
        done.data = std::move(m_received);
        // The vector has been moved from, and clearing puts it into a known state.
        m_received.clear();
        Log("write of " + m_part + " complete, " + std::to_string(done.data.size()) + " bytes",
            now);
        // The device takes the update: the part's version becomes the one its data
        // carries, unless it is played as a device that does not take it.
        std::optional<std::uint16_t> taken;
        if (!m_keepVersions) {
            if (m_kind == Kind::Db) {
                // The stamp comes from the value agreed before the erase, not from the packets.
                m_state.dbStamp = Le(m_dbStampBytes, 0, 4);
            } else if (m_kind == Kind::Sound) {
                taken = SoundVersionIn(done.data);
            } else {
                taken = ImageVersionIn(done.data, m_part);
            }
        }
        // A version asked for (--after) is the one it shows, whatever the data carry.
        if (const auto it = m_versionOnWrite.find(m_part); it != m_versionOnWrite.end()) {
            taken = static_cast<std::uint16_t>(it->second);
        }
        if (taken && m_kind != Kind::Db) {
            const std::uint16_t v = *taken;
            if (m_part == "ui") {
                m_state.ui = v;
            } else if (m_part == "dsp") {
                m_state.dsp = v;
            } else if (m_part == "gps") {
                m_state.gps = v;
            } else if (m_part == "sound") {
                // The sound version is one byte in the state, so 300 would be kept as 44.
                m_state.sound = static_cast<std::uint8_t>(v);
            }
        }
    }
    m_completed.push_back(std::move(done));
}

// ---- dialogue and timers -----------------------------------------------------------

void DeviceProtocol::StartDialogue(TimePoint now) {
    Log("probe answered, dialogue begins", now);
    m_mode = Mode::Dialogue;
    m_feCount = 0;
    m_probeAnySpeed = false;
    m_command.clear();
    m_part.clear();
    m_kind = Kind::Query;
    // A line already at another speed counts as fast from the start, so its return to 4800 ends
    // the dialogue. Speed 0 counts neither as fast nor as that return.
    m_sawFast = m_baud != 0 && m_baud != 4800;
    m_erasing = false;
    m_received.clear();
    m_blockCount = 0;
    m_index = 0;
    ExpectBytes(Expect::Syn, 3, now);
}

// Does nothing outside a dialogue or probe answer, so a second call is harmless. Queued replies
// are kept and still go out, such as the NAK sent just before; m_sawFast is kept as well, for
// SetLineSpeed to judge a late reply.
void DeviceProtocol::EndDialogue(const std::string& why, TimePoint now) {
    if (m_mode != Mode::Dialogue && m_mode != Mode::ProbeAnswer) {
        return;
    }
    Log("dialogue ends: " + why, now);
    m_mode = Mode::Probing;
    m_expect = Expect::None;
    m_erasing = false;
    m_rx.clear();
    m_part.clear();
    m_command.clear();
    m_received.clear();
    m_feCount = 0;
    // Counted from the last queued reply: if that is due in 500 ms, the next probe comes one
    // interval after it and does not run into it.
    m_nextProbe = std::max(now, m_lastTxDue) + m_timing.probeInterval;
}

// Ends the dialogue from the tool's side, so replies still waiting are dropped. The last two times
// are set around EndDialogue on purpose, as it reads the first and overwrites the second.
void DeviceProtocol::Abandon(const std::string& why, TimePoint now) {
    m_out.clear();
    m_lastTxDue = now;
    EndDialogue("abandoned, " + why, now);
    m_nextProbe = now; // the tool is looking for the device right now
}

void DeviceProtocol::SetLineSpeed(std::uint32_t baud, TimePoint now) {
    m_baud = baud;
    if (m_replay) {
        m_replay->SetLineSpeed(baud, now);
        if (Plugged() && m_mode != Mode::HungUp) {
            TakeFromReplay(now);
        }
        return;
    }
    if (m_mode == Mode::Probing && m_sawFast && baud == 4800 && !m_out.empty()) {
        // A late answer of the dialogue just ended: the tool has given up on it.
        Log("late answer dropped, the line is back at 4800 baud", now);
        m_out.clear();
        m_lastTxDue = now;
        m_nextProbe = now;
        // Cleared so that this happens once per dialogue and a later probe in the queue is not
        // dropped as well.
        m_sawFast = false;
        return;
    }
    if (m_mode != Mode::Dialogue) {
        return;
    }
    if (baud != 0 && baud != 4800) {
        // Only a line that has been fast can fall back: 4800 reported before that is the probe
        // speed and changes nothing.
        m_sawFast = true;
    } else if (baud == 4800 && m_sawFast) {
        Abandon("the line is back at 4800 baud", now);
    }
}

void DeviceProtocol::SetPlugged(bool plugged, TimePoint now) {
    // A repeated report of the same state must not clear the queue or restart the probing, and a
    // device that hung up is not revived by its plug.
    if (m_mode == Mode::HungUp || plugged == Plugged()) {
        return;
    }
    // Bytes not yet due are lost with the connection, in both directions of the change.
    m_out.clear();
    m_expect = Expect::None;
    m_erasing = false;
    m_rx.clear();
    m_feCount = 0;
    m_lastTxDue = now;
    if (plugged) {
        Log("plugged in", now);
        m_mode = Mode::Probing;
        m_nextProbe = now;
    } else {
        Log("unplugged", now);
        m_mode = Mode::Unplugged;
    }
}

bool DeviceProtocol::WaitingAtProbeSpeed() const {
    // Until the tool takes the line to its working speed, the wait for "SYN" is the
    // wait after the probe answer, however long it is, not the tool's silence.
    return m_expect == Expect::Syn && !m_sawFast && m_rx.empty();
}

TimePoint DeviceProtocol::SilenceDeadline() const {
    // Counts from the latest of the start of the wait, the last byte received and the last reply
    // due, so the device's own delay is not taken for silence: a reply due at 900 ms with a limit
    // of 2000 gives 2900.
    return std::max({m_waitStart, m_lastRx, m_lastTxDue}) + m_timing.silence;
}

// Sends one busy byte per interval and then the ACK one interval later: with three busy bytes, the
// ACK follows at the fourth step.
void DeviceProtocol::EraseStep(TimePoint now) {
    if (m_eraseLeft > 0) {
        --m_eraseLeft;
        Send({kEraseBusy}, now, true);
        m_nextErase = now + m_timing.eraseInterval;
        return;
    }
    const Answered a = Answer("erase", -1, {kAck}, now);
    switch (a.outcome) {
    case Outcome::Normal:
        m_erasing = false;
        Log("erase done", now);
        ExpectBytes(Expect::EraseEnd, 3, now);
        return;
    case Outcome::Other:
        // m_eraseLeft is 0 by now, so the next step tries the ACK again without more busy bytes.
        m_nextErase = now + m_timing.eraseInterval;
        return; // still erasing
    case Outcome::Silent:
        m_erasing = false;
        EndDialogue("erase stalled", now);
        return;
    case Outcome::Left:
        return;
    }
}

// Acts on the timers that have run out by now. It also stamps m_lastAdvance, from which NextWake
// counts, so a caller that wakes up has to come here or the wake time would stay in the past.
void DeviceProtocol::Advance(TimePoint now) {
    m_lastAdvance = now;
    if (m_replay) {
        if (Plugged() && m_mode != Mode::HungUp) {
            m_replay->Advance(now);
            TakeFromReplay(now);
        }
        return;
    }
    switch (m_mode) {
    case Mode::Unplugged:
    case Mode::HungUp:
        return;
    case Mode::Probing:
        if (now >= m_nextProbe) {
            // The device announces itself at 4800 baud; while the tool's port is still
            // at its working speed (a dialogue just ended) the line stays quiet.
            if (m_out.empty() && (m_baud == 4800 || m_baud == 0 || m_probeAnySpeed)) {
                Answer("probe", -1, {kProbe}, now);
            }
            // Moved on even when no probe was sent, or NextWake would keep asking for an immediate
            // call while the line is quiet.
            m_nextProbe = now + m_timing.probeInterval;
        }
        return;
    case Mode::ProbeAnswer:
        if (now >= SilenceDeadline()) {
            Log("probe answer incomplete", now);
            m_mode = Mode::Probing;
            m_feCount = 0;
            m_nextProbe = now;
            // The mode is now Probing with a probe due, so the second pass sends it within this
            // call and goes no deeper.
            Advance(now);
        }
        return;
    case Mode::Dialogue:
        break;
    }
    // EraseStep may end the dialogue, which is why the conditions below test the mode again.
    if (m_erasing && now >= m_nextErase) {
        EraseStep(now);
    }
    if (m_mode == Mode::Dialogue && m_expect == Expect::Syn && !m_sawFast && m_rx.empty() &&
        now >= m_waitStart + m_timing.synWait) {
        // The tool answered the probe but never took the line to its working speed: it
        // only looked for the device (and may be looking again). Announce again.
        EndDialogue("no \"SYN\" after the probe answer", now);
        // Set after EndDialogue, so the second pass finds the probe due at once and not an
        // interval later.
        m_nextProbe = now;
        Advance(now);
        return;
    }
    if (m_mode == Mode::Dialogue && m_expect != Expect::None && !WaitingAtProbeSpeed() &&
        now >= SilenceDeadline()) {
        Abandon("no byte from the tool for " + std::to_string(m_timing.silence.count()) + " ms",
                now);
        Advance(now);
    }
}

// Gives the earliest moment at which TakeDue or Advance has something to do. It is
// TimePoint::max() when nothing is pending, as for an unplugged device with an empty queue.
TimePoint DeviceProtocol::NextWake() const {
    TimePoint wake = TimePoint::max();
    if (!m_out.empty()) {
        wake = m_out.front().due;
    }
    if (m_replay) {
        if (Plugged() && m_mode != Mode::HungUp) {
            // The line speed is looked at as often as in a dialogue.
            wake = std::min({wake, m_replay->NextWake(), m_lastAdvance + m_timing.lineCheck});
        }
        return wake;
    }
    switch (m_mode) {
    case Mode::Unplugged:
    case Mode::HungUp:
        break;
    case Mode::Probing:
        wake = std::min(wake, m_nextProbe);
        if (!m_out.empty()) {
            // Waking at the line check lets the caller report the speed in time for SetLineSpeed
            // to drop that answer.
            wake = std::min(wake, m_lastAdvance + m_timing.lineCheck); // a late answer waits
        }
        break;
    case Mode::ProbeAnswer:
        wake = std::min(wake, SilenceDeadline());
        break;
    case Mode::Dialogue:
        // A fall back to 4800 ends the dialogue, so the line speed has to be looked at regularly
        // and not just when a timer runs out.
        wake = std::min(wake, m_lastAdvance + m_timing.lineCheck);
        if (m_erasing) {
            wake = std::min(wake, m_nextErase);
        }
        // The same conditions as in Advance, so no wake is asked for a deadline that Advance would
        // ignore.
        if (m_expect != Expect::None && !WaitingAtProbeSpeed()) {
            wake = std::min(wake, SilenceDeadline());
        }
        if (m_expect == Expect::Syn && !m_sawFast) {
            wake = std::min(wake, m_waitStart + m_timing.synWait);
        }
        break;
    }
    return wake;
}

} // namespace kendral::devsim
