/*
 * Plays the device's side of a recorded serial trace. The constructor turns the trace into steps,
 * each either bytes expected from the tool or bytes the device sends, and Run walks through them
 * as far as input, line speed and time allow. Feed, SetLineSpeed and Advance take in what has
 * changed and then call Run; NextWake tells when Advance is next needed. Output, log lines and
 * reports pile up until they are taken. When the tool sends something else than the record,
 * Diverge ends the replay or, in loose mode, moves it on to a later search for the device.
 */
#include "TraceReplay.h"

#include "protocol/Wire.h"
#include "serial/TraceFile.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace kendral::devsim {

namespace {

using kendral::TraceEvent;
using Kind = TraceEvent::Kind;

// A recorded delay shorter than this is mostly the time the recording tool took to come
// back and read (a device answers within a few milliseconds, a loaded machine takes
// tens): it is replayed as an answer at once, which keeps the replay clear of the tool's
// shortest time-outs (100 ms) however loaded the machine that replays is. Longer
// delays, the device's own lateness, are kept.
constexpr std::chrono::milliseconds kAtOnce{50};

std::string Hex(std::uint8_t b) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// A three-letter token sent on its own ("SYN", "UWS", "END").
bool IsToken(const std::vector<std::uint8_t>& b) {
    // Three data bytes that happen to be capitals or digits pass too. That does no harm to the
    // matching, as the token only goes into the text of a report.
    return b.size() == 3 && std::all_of(b.begin(), b.end(), [](std::uint8_t c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

} // namespace

TraceReplay::TraceReplay(const std::string& traceText, bool loose,
                         std::chrono::milliseconds probeInterval, TimePoint now)
    : m_loose(loose), m_probeInterval(probeInterval), m_ready(now), m_speedSince(now) {
    std::istringstream in(traceText);
    std::vector<TraceEvent> events;
    std::string error;
    if (!kendral::ReadTrace(in, events, error)) {
        throw std::invalid_argument(error);
    }
    // Steps recorded before the first open event keep speed 0, which Run and NextWake take as "at
    // any speed".
    std::uint32_t baud = 0;
    std::uint32_t lastMs = 0; // the last event the device's timing counts from
    std::size_t offset = 0;
    std::string token; // the last token the tool sent
    std::size_t tokenAt = 0;
    for (const TraceEvent& e : events) {
        switch (e.kind) {
        case Kind::kOpen:
            baud = e.baud;
            lastMs = e.ms;
            break;
        case Kind::kTx: {
            Step s;
            s.fromTool = true;
            s.bytes = e.bytes;
            s.baud = baud;
            s.line = e.line;
            s.toolOffset = offset;
            if (baud == kendral::protocol::kProbeBaud) {
                s.where = "the probe answer";
            } else if (token.empty()) {
                s.where = "before any command";
            } else {
                // The place is worked out before this step can become the token itself. If "SYN"
                // was sent at offset 10, tokenAt is 13, and a step starting at offset 20 is
                // described as 7 bytes on.
                s.where =
                    "after \"" + token + "\", " + std::to_string(offset - tokenAt) + " bytes on";
            }
            if (IsToken(e.bytes)) {
                token.assign(e.bytes.begin(), e.bytes.end());
                tokenAt = offset + 3;
            }
            offset += e.bytes.size();
            lastMs = e.ms;
            m_steps.push_back(std::move(s));
            break;
        }
        case Kind::kRx: {
            Step s;
            s.bytes = e.bytes;
            s.baud = baud;
            s.line = e.line;
            // The delay counts from the last open, send or receive event; a time that runs
            // backwards gives zero. With the tool's bytes at 1000 ms, an answer at 1030 is
            // replayed at once and one at 1200 keeps its 200 ms.
            s.delay = std::chrono::milliseconds(e.ms >= lastMs ? e.ms - lastMs : 0);
            if (s.delay < kAtOnce) {
                s.delay = std::chrono::milliseconds(0);
            }
            lastMs = e.ms;
            m_steps.push_back(std::move(s));
            break;
        }
        case Kind::kClose:
        case Kind::kPurge:
        case Kind::kNote:
            break;
        }
    }
    m_log.push_back("replay of a trace of " + std::to_string(m_steps.size()) + " steps, " +
                    std::to_string(offset) + " bytes from the tool" + (m_loose ? " (loose)" : ""));
}

bool TraceReplay::IsProbeStep(const Step& s) const {
    return !s.fromTool && s.baud == kendral::protocol::kProbeBaud &&
           std::all_of(s.bytes.begin(), s.bytes.end(),
                       [](std::uint8_t b) { return b == kendral::protocol::kProbeByte; });
}

bool TraceReplay::InDialogue() const {
    // This goes by the speed recorded for the current step, not by the speed the line has now.
    return !m_stopped && !m_resyncing && m_pos < m_steps.size() &&
           m_steps[m_pos].baud != kendral::protocol::kProbeBaud && m_steps[m_pos].baud != 0;
}

void TraceReplay::Feed(const std::uint8_t* data, std::size_t n, TimePoint now) {
    if (m_stopped || (m_resyncing && m_baud != kendral::protocol::kProbeBaud)) {
        return; // the bytes of a dialogue the replay has left
    }
    m_received.insert(m_received.end(), data, data + n);
    // The tool has spoken, so the repeated probes stop before its bytes are matched.
    m_repeat.clear();
    Run(now);
}

void TraceReplay::SetLineSpeed(std::uint32_t baud, TimePoint now) {
    // The same speed reported again must not touch m_speedSince, or a delay still running would
    // start over.
    if (baud == m_baud) {
        return;
    }
    m_baud = baud;
    m_speedSince = now;
    if (m_resyncing && baud == kendral::protocol::kProbeBaud) {
        m_resyncing = false; // the tool looks for the device again
        m_received.clear();
    }
    Run(now);
}

void TraceReplay::Advance(TimePoint now) {
    if (!m_repeat.empty() && now >= m_nextRepeat) {
        if (m_baud == kendral::protocol::kProbeBaud) {
            m_out.insert(m_out.end(), m_repeat.begin(), m_repeat.end());
            // The next probe is timed from now, not from when this one was due, so a late call
            // sends one probe instead of a burst to catch up.
            m_nextRepeat = now + m_probeInterval;
        } else {
            m_repeat.clear();
        }
    }
    Run(now);
}

TraceReplay::TimePoint TraceReplay::NextWake() const {
    TimePoint wake = TimePoint::max();
    if (!m_repeat.empty()) {
        wake = m_nextRepeat;
    }
    // These are the conditions under which Run sends a step, and the two must stay in agreement. A
    // step that waits for the tool's bytes or for another speed has no deadline: Feed or
    // SetLineSpeed moves it on. With m_ready at 100 ms, the speed set at 130 and a delay of 60,
    // the wake-up is at 190.
    if (!m_stopped && !m_resyncing && m_pos < m_steps.size() && !m_steps[m_pos].fromTool &&
        (m_steps[m_pos].baud == 0 || m_steps[m_pos].baud == m_baud)) {
        wake = std::min(wake, std::max(m_ready, m_speedSince) + m_steps[m_pos].delay);
    }
    return wake;
}

std::size_t TraceReplay::ResyncPoint(std::size_t from) const {
    for (std::size_t j = from; j < m_steps.size(); ++j) {
        // Only the first probe of a search counts, the one whose preceding step was at another
        // speed, so the replay never resumes in the middle of a search. The number of steps as
        // result means there is none.
        if (IsProbeStep(m_steps[j]) &&
            (j == 0 || m_steps[j - 1].baud != kendral::protocol::kProbeBaud)) {
            return j;
        }
    }
    return m_steps.size();
}

void TraceReplay::Diverge(std::uint8_t came, bool traceEnded, TimePoint now) {
    ++m_divergences;
    std::string report = "replay: the tool departs from the trace at byte " +
                         std::to_string(m_toolOffset) + " of what it sent";
    if (traceEnded) {
        report += " (the trace ends there): expected nothing more, came " + Hex(came);
    } else {
        // The report needs m_pos and m_done as they were at the mismatch, so it is built before
        // they are changed below.
        const Step& s = m_steps[m_pos];
        report += " (line " + std::to_string(s.line) + " of the trace, " + s.where +
                  "): expected " + Hex(s.bytes[m_done]) + ", came " + Hex(came);
    }
    m_received.clear();
    m_repeat.clear();
    m_done = 0;
    const std::size_t resync = m_loose ? ResyncPoint(m_pos + 1) : m_steps.size();
    if (resync < m_steps.size()) {
        report += "; the device waits for the tool's next search for it";
        m_pos = resync;
        // If the line is already at the probe speed, the replay goes on at once; otherwise it
        // ignores the tool until SetLineSpeed sees that speed again.
        m_resyncing = m_baud != kendral::protocol::kProbeBaud;
        m_ready = now;
    } else {
        report += "; the device goes silent";
        m_stopped = true;
    }
    m_log.push_back(report);
    m_reports.push_back(report);
}

// Passes as many steps as it can in one call and returns when one has to wait for bytes, for a
// speed or for its time.
void TraceReplay::Run(TimePoint now) {
    while (!m_stopped && !m_resyncing) {
        if (m_pos >= m_steps.size()) {
            // Silence after the last step is a proper end; a further byte from the tool is a
            // departure.
            if (!m_received.empty()) {
                Diverge(m_received.front(), true, now);
            }
            return;
        }
        Step& s = m_steps[m_pos];
        if (s.fromTool) {
            std::size_t used = 0;
            bool diverged = false;
            // How the tool's bytes are split up does not matter: of a five-byte step that comes as
            // two and three, m_done remembers the first two between calls.
            while (used < m_received.size() && m_done < s.bytes.size()) {
                if (m_received[used] != s.bytes[m_done]) {
                    const std::uint8_t came = m_received[used];
                    m_received.erase(m_received.begin(),
                                     m_received.begin() + static_cast<std::ptrdiff_t>(used));
                    Diverge(came, false, now);
                    diverged = true;
                    break;
                }
                ++used;
                ++m_done;
                ++m_toolOffset;
            }
            if (diverged) {
                // Diverge may have moved m_pos or stopped the replay, so s is out of date and the
                // loop must start afresh.
                continue;
            }
            m_received.erase(m_received.begin(),
                             m_received.begin() + static_cast<std::ptrdiff_t>(used));
            if (m_done < s.bytes.size()) {
                return; // waits for the rest
            }
            m_done = 0;
            ++m_pos;
            // The delay of an answer that follows runs from the moment the tool's last byte was
            // matched.
            m_ready = now;
            continue;
        }
        if (s.baud != 0 && s.baud != m_baud) {
            return; // the record sent this at another line speed
        }
        if (now < std::max(m_ready, m_speedSince) + s.delay) {
            return;
        }
        m_out.insert(m_out.end(), s.bytes.begin(), s.bytes.end());
        const bool probe = IsProbeStep(s);
        ++m_pos;
        m_ready = now;
        // The recorded probes are used up and the tool's answer is next. A live tool may take
        // longer than the recorded one did, so the probe is repeated until Feed or a change of
        // speed ends it.
        if (probe && m_received.empty() && m_pos < m_steps.size() && m_steps[m_pos].fromTool) {
            m_repeat = s.bytes;
            m_nextRepeat = now + m_probeInterval;
        } else {
            m_repeat.clear();
        }
    }
}

std::vector<std::uint8_t> TraceReplay::TakeOutput() {
    // The exchange leaves the buffer empty, so no byte is handed out twice.
    return std::exchange(m_out, {});
}

std::vector<std::string> TraceReplay::TakeLog() {
    return std::exchange(m_log, {});
}

std::vector<std::string> TraceReplay::TakeReports() {
    return std::exchange(m_reports, {});
}

} // namespace kendral::devsim
