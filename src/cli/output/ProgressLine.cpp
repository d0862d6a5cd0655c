/*
 * Turns download events into console text and draws the progress of one run. Each event goes first
 * to the PartMeter, whose counts give the bar, the rate and the summary; ProgressLine then prints
 * a line per event, redraws one line in place or prints once per tenth, depending on the style.
 * The width limit comes from the style, and 0 means no limit throughout.
 */
#include "cli/output/ProgressLine.h"

#include <vector>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kendral::cli {

// 1536 gives "1.5 KiB/s" and 500 gives "500 B/s".
std::string HumanRate(double bytesPerSecond) {
    char buf[32];
    if (bytesPerSecond >= 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB/s", bytesPerSecond / 1024);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f B/s", bytesPerSecond);
    }
    return buf;
}

std::string HumanTime(double seconds) {
    // Adding a half rounds to the nearest second: 89.6 becomes 90 and prints as "1:30". Minutes
    // are not turned into hours, so 3725 seconds print as "62:05".
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Steps of 1024: 2621440 bytes print as "2.5 MiB".
std::string HumanBytes(std::uint64_t bytes) {
    char buf[32];
    if (bytes >= 1024 * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    } else if (bytes >= 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    } else {
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    }
    return buf;
}

std::string EventLine(const dl::Event& e) {
    using dl::Step;
    // The trailing space lets a number follow directly; the start message cuts it off to form the
    // plural, "blocks" or "packets".
    const std::string unit = e.part == dl::Part::kGpsDb ? "packet " : "block ";
    // Events count from zero, the text from one.
    const std::string n = std::to_string(e.index + 1);
    char answer[8];
    std::snprintf(answer, sizeof answer, "%02X", e.answer);
    std::string what;
    switch (e.step) {
    case Step::kPartStart:
        what = "start: " + std::to_string(e.units) + " " + unit.substr(0, unit.size() - 1) +
               "s of " + std::to_string(e.unitBytes) + " bytes";
        break;
    case Step::kTrailerRead:
        what = "trailer read";
        break;
    case Step::kDataLoaded:
        what = "package data loaded";
        break;
    case Step::kTagChecked:
        what = "trailer tag checked";
        break;
    case Step::kFound:
        what = "the device announced itself";
        break;
    case Step::kLineOpen:
        what = "working line open";
        break;
    case Step::kSynSent:
        what = "SYN sent";
        break;
    case Step::kSynEchoed:
        what = "SYN echoed";
        break;
    case Step::kCommandSent:
        what = "write command sent";
        break;
    case Step::kCommandAccepted:
        what = "write command accepted";
        break;
    case Step::kReady:
        what = "RDY";
        break;
    case Step::kControlSent:
        what = "control word and stamp sent";
        break;
    case Step::kControlAgreed:
        what = "control word and stamp agreed";
        break;
    case Step::kCountSent:
        what = "count sent";
        break;
    case Step::kCountAgreed:
        what = "count agreed";
        break;
    case Step::kReadyByte:
        what = "ready byte";
        break;
    case Step::kEraseStarted:
        what = "erase started";
        break;
    case Step::kEraseBusy:
        what = "erasing (busy " + n + ")";
        break;
    case Step::kErased:
        what = "erased";
        break;
    case Step::kEraseEndSent:
        what = "END after the erase sent";
        break;
    case Step::kEraseEnded:
        what = "RDY after the erase";
        break;
    case Step::kNumberAcked:
        what = "number of block " + n + " acknowledged";
        break;
    case Step::kUnitAcked:
        what = unit + n + " acknowledged";
        break;
    case Step::kUnitRefused:
        what = unit + n + " refused (answer " + answer + ")" + (e.flag ? ", sent again" : "");
        break;
    case Step::kEndAnswered:
        what = e.flag ? "END acknowledged" : "END not acknowledged";
        break;
    case Step::kSkipped:
        what = "skipped: the device has it";
        break;
    case Step::kImagesDone:
        // Returns at once, without a part's name in front, because this step speaks for several
        // parts.
        return "images and sound data done";
    }
    return std::string(dl::PartName(e.part)) + ": " + what;
}

// ---- the terminal's width ----

// SIGWINCH is blocked and taken when the width is asked for: no handler interrupts a
// wait on the port, and a change of size is seen at the next line drawn.
TerminalWidth::TerminalWidth(int fd) : m_fd(fd) {
#ifndef _WIN32
    // The mask holds for the calling thread and for threads it starts later. A thread that leaves
    // SIGWINCH unblocked could take the signal, whose default action is to drop it, and the resize
    // would go unseen.
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &winch, nullptr);
#endif
}

std::size_t TerminalWidth::Columns() {
#ifndef _WIN32
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    const timespec now{0, 0};
    // The first call reads the size even though no signal has come.
    bool resized = !m_read;
    // The zero timeout makes this a poll that never waits. The loop empties what is pending, so
    // the size is read once however often it changed.
    while (::sigtimedwait(&winch, nullptr, &now) == SIGWINCH) {
        resized = true;
    }
    if (resized) {
        m_read = true;
        winsize ws{};
        // Anything but a terminal, or a failed query, gives 0 and so leaves lines uncut.
        m_columns = ::isatty(m_fd) == 1 && ::ioctl(m_fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
    }
#endif
    return m_columns;
}

std::string Cut(std::string text, std::size_t limit) {
    if (limit > 0 && text.size() > limit) {
        text.resize(limit);
    }
    return text;
}

// ---- the meter ----

std::string PartMeter::Text(std::size_t limit, Clock::time_point now) const {
    constexpr std::size_t kBar = 30;
    constexpr std::size_t kNarrowestBar = 10;
    std::string head = dl::PartName(m_part);
    // Short names are padded to 11 characters so that the bars of different parts line up; longer
    // names stay whole.
    head.resize(std::max<std::size_t>(head.size(), 11), ' ');
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%%", Percent());

    // What follows the percent, the pieces to leave out first at the end.
    std::vector<std::string> tail;
    const double seconds = std::chrono::duration<double>(now - m_partStart).count();
    const std::uint64_t partBytes = std::uint64_t{m_acked} * m_unitBytes;
    // Waits for some data and a fifth of a second, which keeps the rate above zero for the
    // division below and avoids wild first estimates.
    if (partBytes > 0 && seconds > 0.2) {
        const double rate = static_cast<double>(partBytes) / seconds;
        // Relies on m_acked never exceeding m_units, as the unsigned difference would wrap.
        const std::uint64_t partLeft = std::uint64_t{m_units - m_acked} * m_unitBytes;
        tail.push_back("  " + HumanTime(static_cast<double>(partLeft) / rate) + " left");
        // The rate goes in front of the time left. With 10240 bytes done in 10 seconds and 61440
        // to go, the tail reads "1.0 KiB/s", then "1:00 left".
        tail.insert(tail.begin(), "  " + HumanRate(rate));
        const double runSeconds =
            m_runStart ? std::chrono::duration<double>(now - *m_runStart).count() : 0;
        // The run's own average is used for the total; the part's rate stands in while no run time
        // is known.
        const double runRate = runSeconds > 0 ? static_cast<double>(m_runAcked) / runSeconds : rate;
        // The total appears only when more than this part is still to come.
        if (runRate > 0 && m_runBytesLeft > partLeft) {
            tail.push_back(" (all: " + HumanTime(static_cast<double>(m_runBytesLeft) / runRate) +
                           ")");
        }
    }
    // Leaves out the pieces in the order: all, rate, time left.
    const auto joined = [&](std::size_t keep) {
        std::string s;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            const bool isAll = tail.size() == 3 && i == 2;
            const bool isRate = i == 0;
            const std::size_t rank = isAll ? 0 : isRate ? 1 : 2; // 0 goes first
            // With keep at 3 every piece passes, at 2 the total goes, at 1 only the time left
            // remains, and at 0 nothing does.
            if (rank >= 3 - keep) {
                s += tail[i];
            }
        }
        return s;
    };
    const auto line = [&](std::size_t bar, const std::string& rest) {
        // Whole-number division rounds down: 25 of 100 units fill 7 of 30 places. A part without
        // units shows a full bar instead of dividing by zero.
        const std::size_t filled = m_units > 0 ? bar * m_acked / m_units : bar;
        return head + "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " + pct +
               rest;
    };
    // For each set of pieces the full bar is tried first, then a shorter one, and only then is a
    // piece dropped. Leaving the loop at 0 keeps the unsigned counter from wrapping.
    for (std::size_t keep = 3;; --keep) {
        const std::string rest = joined(keep);
        // The 3 stands for the two brackets and the space. An 11-character name, a 4-character
        // percent and no tail make 18, so a limit of 40 leaves a bar of 22.
        const std::size_t fixed = head.size() + 3 + std::string(pct).size() + rest.size();
        if (limit == 0 || fixed + kBar <= limit) {
            return line(kBar, rest);
        }
        if (fixed + kNarrowestBar <= limit) {
            return line(limit - fixed, rest);
        }
        if (keep == 0) {
            break;
        }
    }
    // Too narrow even for the shortest bar: name and percent alone, cut to fit.
    return Cut(head + pct, limit);
}

std::string PartMeter::Summary(Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - m_partStart).count();
    const std::uint64_t bytes = std::uint64_t{m_acked} * m_unitBytes;
    std::string s =
        std::string(dl::PartName(m_part)) + ": " + HumanBytes(bytes) + " in " + HumanTime(seconds);
    // Guards the division when no time has passed. 61440 bytes in 30 seconds end as "60.0 KiB in
    // 0:30, 2.0 KiB/s".
    if (seconds > 0) {
        s += ", " + HumanRate(static_cast<double>(bytes) / seconds);
    }
    return s;
}

// ---- one run's line ----

void ProgressLine::OnEvent(const dl::Event& e) {
    std::lock_guard lock(m_lock);
    if (m_style.detail == Detail::kQuiet) {
        return;
    }
    const Clock::time_point now = m_style.now();
    // The meter must take the event before anything is drawn, since Text and Summary read its
    // counts.
    const bool changed = m_meter.OnEvent(e, now);
    if (e.step == dl::Step::kPartStart) {
        m_partOpen = true;
    }
    // An END that comes while no part is open prints no summary.
    const bool partEnds = e.step == dl::Step::kEndAnswered && m_partOpen;
    if (m_style.detail == Detail::kVerbose) {
        m_out << Cut(EventLine(e), m_style.LineLimit()) << "\n";
        if (partEnds) {
            m_partOpen = false;
            m_out << Cut(m_meter.Summary(now), m_style.LineLimit()) << "\n";
        }
        m_out << std::flush;
        return;
    }
    if (changed) {
        Draw(e.step == dl::Step::kPartStart, now);
    }
    if (partEnds && m_style.interactive) {
        // The part's line gives way to its summary, which stays.
        m_partOpen = false;
        m_out << "\r" << Cut(m_meter.Summary(now), m_style.LineLimit()) << "\x1b[K" << std::endl;
        m_lineOpen = false;
    }
}

void ProgressLine::Draw(bool newPart, Clock::time_point now) {
    const int decile = m_meter.Percent() / 10;
    if (newPart) {
        m_lastDecile = -1;
    }
    // Plain output gets a line per tenth: after 41%, 49% is still in the same tenth and prints
    // nothing, while 50% does.
    if (!m_style.interactive && !newPart && decile == m_lastDecile) {
        return;
    }
    m_lastDecile = decile;
    // Redraws at most every 100 ms, but a part's first and finished states are drawn regardless,
    // so the full bar is not lost.
    if (m_style.interactive && !newPart && !m_meter.PartDone() &&
        now - m_lastDraw < std::chrono::milliseconds(100)) {
        return;
    }
    m_lastDraw = now;
    const std::size_t limit = m_style.LineLimit();
    const std::string line = m_meter.Text(limit, now);
    if (m_style.interactive) {
        // Goes back to the line's start and clears what a longer earlier text left behind. No
        // newline follows, so the next draw overwrites it.
        m_out << "\r" << line << "\x1b[K" << std::flush;
        m_lineOpen = true;
    } else {
        m_out << line << std::endl;
    }
}

} // namespace kendral::cli
