#pragma once
// The progress of a download on a console, from the engine's events: the meter of one
// run (its part, its bar, the rate of the bytes acknowledged, the time left) and the
// line that shows it, within the terminal's width.
#include "download/Download.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace kendral::cli {

namespace dl = kendral::download;
using Clock = std::chrono::steady_clock;

// "12.3 KiB/s", "512 B/s".
std::string HumanRate(double bytesPerSecond);
// "1:05": minutes and seconds.
std::string HumanTime(double seconds);
// "512 B", "24.0 KiB", "1.5 MiB".
std::string HumanBytes(std::uint64_t bytes);

// One step of a write dialogue as a line of --verbose: "UI image: block 4 acknowledged".
std::string EventLine(const dl::Event& e);

// The columns of the terminal on `fd`, read at the first call and again after each
// change of its size (SIGWINCH); 0 when `fd` is not a terminal or does not tell. Make
// it before the command starts its threads: SIGWINCH is blocked in the thread that
// makes it, and taken by Columns.
class TerminalWidth {
  public:
    explicit TerminalWidth(int fd);
    std::size_t Columns();

  private:
    int m_fd;
    std::size_t m_columns = 0;
    bool m_read = false;
};

// How much a console shows of a run.
enum class Detail {
    kQuiet,   // no progress: only the result (and what must be said, as a stop's warning)
    kNormal,  // the progress line (or lines)
    kVerbose, // each step of the dialogues as a line, and each part's summary
};

// Where and how the progress is drawn.
struct ProgressStyle {
    bool interactive = false; // a terminal: lines redrawn in place, a summary per part
    Detail detail = Detail::kNormal;
    std::function<std::size_t()> columns; // the terminal's width; empty or 0: none
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // The longest text a line may have: three columns less than the terminal, so
    // that neither the cursor nor the terminal's echo of Ctrl-C ("^C") after the line
    // wraps it; 0 for no limit.
    std::size_t LineLimit() const {
        const std::size_t c = columns ? columns() : 0;
        return c > kKeptFree ? c - kKeptFree : 0;
    }
    static constexpr std::size_t kKeptFree = 3;
};

// `text` cut to `limit` characters (0: no limit).
std::string Cut(std::string text, std::size_t limit);

// The progress of one run, from the engine's events: the part, its units acknowledged
// of its units, the rate of the bytes acknowledged, the time left for the part and for
// the parts known to come. Not synchronised: its owner locks.
class PartMeter {
  public:
    void OnPlan(const dl::Plan& plan) {
        for (const std::uint32_t blocks : plan.imageBlocks) {
            m_runBytesLeft += std::uint64_t{blocks} * 512;
        }
    }
    // True when the event changes what the meter shows.
    bool OnEvent(const dl::Event& e, Clock::time_point now) {
        switch (e.step) {
        case dl::Step::kPartStart:
            m_started = true;
            m_part = e.part;
            m_units = e.units;
            m_unitBytes = e.unitBytes;
            m_acked = 0;
            m_partStart = now;
            if (e.part == dl::Part::kSound || e.part == dl::Part::kGpsDb) {
                m_runBytesLeft += std::uint64_t{e.units} * e.unitBytes; // decided just now
            }
            return true;
        case dl::Step::kUnitAcked:
            m_acked = e.index + 1;
            m_runAcked += m_unitBytes;
            m_runBytesLeft -= std::min<std::uint64_t>(m_runBytesLeft, m_unitBytes);
            if (!m_runStart) {
                m_runStart = now;
            }
            return true;
        default:
            return false;
        }
    }

    bool Started() const { return m_started; }
    int Percent() const { return m_units > 0 ? static_cast<int>(100ULL * m_acked / m_units) : 100; }
    bool PartDone() const { return m_acked == m_units; }

    // "UI image   [#######.......]  40%  10.2 KiB/s  0:12 left (all: 1:03)", within
    // `limit` characters (0: no limit): the time for all parts goes first, then the
    // rate, then the time left; the bar narrows to 10 and then goes; the rest is cut.
    std::string Text(std::size_t limit, Clock::time_point now) const;
    // The part's summary: "UI image: 24.0 KiB in 0:03, 8.0 KiB/s".
    std::string Summary(Clock::time_point now) const;

  private:
    bool m_started = false;
    dl::Part m_part = dl::Part::kUi;
    std::uint32_t m_units = 0;
    std::uint32_t m_unitBytes = 0;
    std::uint32_t m_acked = 0;
    std::uint64_t m_runAcked = 0;
    std::uint64_t m_runBytesLeft = 0;
    Clock::time_point m_partStart{};
    std::optional<Clock::time_point> m_runStart;
};

// The progress of a run on standard error: one line, redrawn in place on a terminal
// and left as the part's summary when the part ends; elsewhere a line at each new part
// and every tenth of its bar. Quiet draws nothing; verbose a line per step.
class ProgressLine : public dl::DownloadEvents {
  public:
    ProgressLine(std::ostream& out, ProgressStyle style) : m_out(out), m_style(std::move(style)) {}
    ProgressLine(std::ostream& out, bool interactive) : m_out(out) {
        m_style.interactive = interactive;
    }

    // A line of its own between progress lines (any thread), whatever the detail; to
    // `NotesTo`'s receiver instead while one is set.
    void Note(const std::string& text) {
        std::unique_lock lock(m_lock);
        if (m_notesTo) {
            const auto to = m_notesTo;
            lock.unlock();
            to(text);
            return;
        }
        EndLineLocked();
        m_out << text << std::endl;
    }
    // Where the notes go from now on (the lines of several devices, which keep them
    // above themselves); empty: this line's own output again.
    void NotesTo(std::function<void(const std::string&)> to) {
        std::lock_guard lock(m_lock);
        m_notesTo = std::move(to);
    }
    // A line that tells what the run is doing (the port used): not when quiet.
    void Info(const std::string& text) {
        if (m_style.detail != Detail::kQuiet) {
            Note(text);
        }
    }
    void EndLine() {
        std::lock_guard lock(m_lock);
        EndLineLocked();
    }

    void OnPlan(const dl::Plan& plan) override {
        std::lock_guard lock(m_lock);
        m_meter.OnPlan(plan);
    }
    void OnEvent(const dl::Event& e) override;

  private:
    void EndLineLocked() {
        if (m_lineOpen) {
            m_out << std::endl;
            m_lineOpen = false;
        }
    }
    void Draw(bool newPart, Clock::time_point now);

    std::ostream& m_out;
    ProgressStyle m_style;
    std::function<void(const std::string&)> m_notesTo;
    std::mutex m_lock;
    PartMeter m_meter;
    Clock::time_point m_lastDraw{};
    int m_lastDecile = -1;
    bool m_lineOpen = false;
    bool m_partOpen = false; // a part started and its summary is not out yet
};

} // namespace kendral::cli
