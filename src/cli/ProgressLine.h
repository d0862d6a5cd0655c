#pragma once
// The progress of a download on a console, from the engine's events: the meter of one
// run (its part, its bar, the rate of the bytes acknowledged, the time left) and the
// line that shows it.
#include "download/Download.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace cli {

namespace dl = kendral::download;
using Clock = std::chrono::steady_clock;

// "12.3 KiB/s", "512 B/s".
std::string HumanRate(double bytesPerSecond);
// "1:05": minutes and seconds.
std::string HumanTime(double seconds);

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
    bool OnEvent(const dl::Event& e) {
        switch (e.step) {
        case dl::Step::kPartStart:
            m_started = true;
            m_part = e.part;
            m_units = e.units;
            m_unitBytes = e.unitBytes;
            m_acked = 0;
            m_partStart = Clock::now();
            if (e.part == dl::Part::kSound || e.part == dl::Part::kGpsDb) {
                m_runBytesLeft += std::uint64_t{e.units} * e.unitBytes; // decided just now
            }
            return true;
        case dl::Step::kUnitAcked:
            m_acked = e.index + 1;
            m_runAcked += m_unitBytes;
            m_runBytesLeft -= std::min<std::uint64_t>(m_runBytesLeft, m_unitBytes);
            if (!m_runStart) {
                m_runStart = Clock::now();
            }
            return true;
        default:
            return false;
        }
    }

    bool Started() const { return m_started; }
    int Percent() const { return m_units > 0 ? static_cast<int>(100ULL * m_acked / m_units) : 100; }
    bool PartDone() const { return m_acked == m_units; }

    // "UI image   [#######.......]  40%  10.2 KiB/s  0:12 left (all: 1:03)"
    std::string Text() const {
        constexpr std::uint32_t kWidth = 30;
        const std::uint32_t filled = m_units > 0 ? kWidth * m_acked / m_units : kWidth;
        std::string line = dl::PartName(m_part);
        line.resize(std::max<std::size_t>(line.size(), 11), ' ');
        line += "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%%", Percent());
        line += pct;
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - m_partStart).count();
        const std::uint64_t partBytes = std::uint64_t{m_acked} * m_unitBytes;
        if (partBytes > 0 && seconds > 0.2) {
            const double rate = static_cast<double>(partBytes) / seconds;
            const std::uint64_t partLeft = std::uint64_t{m_units - m_acked} * m_unitBytes;
            line += "  " + HumanRate(rate) + "  " +
                    HumanTime(static_cast<double>(partLeft) / rate) + " left";
            const double runSeconds = std::chrono::duration<double>(now - *m_runStart).count();
            const double runRate =
                runSeconds > 0 ? static_cast<double>(m_runAcked) / runSeconds : rate;
            if (runRate > 0 && m_runBytesLeft > partLeft) {
                line += " (all: " + HumanTime(static_cast<double>(m_runBytesLeft) / runRate) + ")";
            }
        }
        return line;
    }

  private:
    bool m_started = false;
    dl::Part m_part = dl::Part::kUi;
    std::uint32_t m_units = 0;
    std::uint32_t m_unitBytes = 0;
    std::uint32_t m_acked = 0;
    std::uint64_t m_runAcked = 0;
    std::uint64_t m_runBytesLeft = 0;
    Clock::time_point m_partStart = Clock::now();
    std::optional<Clock::time_point> m_runStart;
};

// The progress of a run on standard error: one line, redrawn in place on a terminal;
// elsewhere a line at each new part and every tenth of its bar.
class ProgressLine : public dl::DownloadEvents {
  public:
    ProgressLine(std::ostream& out, bool interactive) : m_out(out), m_interactive(interactive) {}

    // A line of its own between progress lines (any thread).
    void Note(const std::string& text) {
        std::lock_guard lock(m_lock);
        EndLineLocked();
        m_out << text << std::endl;
    }
    void EndLine() {
        std::lock_guard lock(m_lock);
        EndLineLocked();
    }

    void OnPlan(const dl::Plan& plan) override {
        std::lock_guard lock(m_lock);
        m_meter.OnPlan(plan);
    }
    void OnEvent(const dl::Event& e) override {
        std::lock_guard lock(m_lock);
        if (m_meter.OnEvent(e)) {
            Draw(e.step == dl::Step::kPartStart);
        }
    }

  private:
    void EndLineLocked() {
        if (m_lineOpen) {
            m_out << std::endl;
            m_lineOpen = false;
        }
    }

    void Draw(bool newPart) {
        const int decile = m_meter.Percent() / 10;
        if (newPart) {
            m_lastDecile = -1;
        }
        if (!m_interactive && !newPart && decile == m_lastDecile) {
            return;
        }
        m_lastDecile = decile;
        const auto now = Clock::now();
        if (m_interactive && !newPart && !m_meter.PartDone() &&
            now - m_lastDraw < std::chrono::milliseconds(100)) {
            return;
        }
        m_lastDraw = now;
        std::string line = m_meter.Text();
        if (m_interactive) {
            line.resize(std::max<std::size_t>(line.size(), m_lastWidth), ' ');
            m_lastWidth = line.size();
            m_out << "\r" << line << std::flush;
            m_lineOpen = true;
        } else {
            m_out << line << std::endl;
        }
    }

    std::ostream& m_out;
    const bool m_interactive;
    std::mutex m_lock;
    PartMeter m_meter;
    Clock::time_point m_lastDraw{};
    int m_lastDecile = -1;
    std::size_t m_lastWidth = 0;
    bool m_lineOpen = false;
};

} // namespace cli
