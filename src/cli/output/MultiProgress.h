#pragma once
// The progress of several downloads side by side on a console, one device a line.
#include "cli/output/ProgressLine.h"

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace kendral::cli {

// The progress of several runs side by side: on a terminal one line per device (its
// port first), redrawn together within the terminal's width, with each part's summary
// left above them when it ends; elsewhere one line per event that changes a device's
// line (a new part, a tenth of a part's bar). Quiet shows nothing of the runs; verbose
// a line per step of each.
class MultiProgress {
  public:
    MultiProgress(std::ostream& out, ProgressStyle style, std::vector<std::string> labels)
        : m_out(out), m_style(std::move(style)), m_labels(std::move(labels)),
          m_meters(m_labels.size()), m_states(m_labels.size()), m_lastDecile(m_labels.size(), -1),
          m_partOpen(m_labels.size(), false) {
        if (Redrawn()) {
            for (const std::string& label : m_labels) {
                m_out << Cut(label + "  waiting", m_style.LineLimit()) << "\n";
            }
            m_out << std::flush;
        }
    }

    // The events of the run of device i.
    class Sink : public dl::DownloadEvents {
      public:
        Sink(MultiProgress& all, std::size_t i) : m_all(all), m_i(i) {}
        void OnPlan(const dl::Plan& plan) override {
            std::lock_guard lock(m_all.m_lock);
            m_all.m_meters[m_i].OnPlan(plan);
        }
        void OnEvent(const dl::Event& e) override { m_all.Event(m_i, e); }

      private:
        MultiProgress& m_all;
        std::size_t m_i;
    };

    // A line added below the others (a port that has just appeared); returns its index.
    std::size_t AddLine(const std::string& label, const std::string& state) {
        std::lock_guard lock(m_lock);
        m_labels.push_back(label);
        m_meters.emplace_back();
        m_states.push_back(state);
        m_lastDecile.push_back(-1);
        m_partOpen.push_back(false);
        if (m_style.detail != Detail::kQuiet) {
            m_out << Cut(label + "  " + state, m_style.LineLimit()) << std::endl;
        }
        return m_labels.size() - 1;
    }

    // Line i's label from now on (the model, once it is known).
    void SetLabel(std::size_t i, const std::string& label) {
        std::lock_guard lock(m_lock);
        m_labels[i] = label;
    }

    // Line i starts a new run: its bar starts again.
    void Restart(std::size_t i) {
        std::lock_guard lock(m_lock);
        m_meters[i] = PartMeter();
        m_lastDecile[i] = -1;
        m_partOpen[i] = false;
    }

    // What device i is doing when it is not writing ("reading versions", "completed").
    void SetState(std::size_t i, const std::string& state) {
        std::lock_guard lock(m_lock);
        m_states[i] = state;
        if (m_style.detail == Detail::kQuiet) {
            return;
        }
        if (Redrawn()) {
            Redraw(true, m_style.now());
        } else {
            m_out << Cut(m_labels[i] + "  " + state, m_style.LineLimit()) << std::endl;
        }
    }

    // A line of its own (a stop's warning), whatever the detail: on a terminal above
    // the devices' lines, which are drawn again below it, so that it stays on the screen.
    void Note(const std::string& text) {
        std::lock_guard lock(m_lock);
        if (!Redrawn() || m_labels.empty()) {
            m_out << text << std::endl;
            return;
        }
        m_out << "\x1b[" << m_labels.size() << "A\r" << text << "\x1b[K\n";
        for (std::size_t k = 0; k < m_labels.size(); ++k) {
            m_out << "\n";
        }
        Redraw(true, m_style.now());
    }

    // While it lives, the notes of `notes` go above the devices' lines.
    class NotesAbove {
      public:
        NotesAbove(ProgressLine& notes, MultiProgress& all) : m_notes(notes) {
            m_notes.NotesTo([&all](const std::string& text) { all.Note(text); });
        }
        ~NotesAbove() { m_notes.NotesTo({}); }
        NotesAbove(const NotesAbove&) = delete;
        NotesAbove& operator=(const NotesAbove&) = delete;

      private:
        ProgressLine& m_notes;
    };

  private:
    // The lines are redrawn in place: on a terminal, unless every step is a line.
    bool Redrawn() const { return m_style.interactive && m_style.detail == Detail::kNormal; }

    void Event(std::size_t i, const dl::Event& e) {
        std::lock_guard lock(m_lock);
        if (m_style.detail == Detail::kQuiet) {
            return;
        }
        const Clock::time_point now = m_style.now();
        PartMeter& meter = m_meters[i];
        const bool changed = meter.OnEvent(e, now);
        if (e.step == dl::Step::kPartStart) {
            m_partOpen[i] = true;
        }
        const bool partEnds = e.step == dl::Step::kEndAnswered && m_partOpen[i];
        if (partEnds) {
            m_partOpen[i] = false;
        }
        const std::size_t limit = m_style.LineLimit();
        if (m_style.detail == Detail::kVerbose) {
            m_out << Cut(m_labels[i] + "  " + EventLine(e), limit) << "\n";
            if (partEnds) {
                m_out << Cut(m_labels[i] + "  " + meter.Summary(now), limit) << "\n";
            }
            m_out << std::flush;
            return;
        }
        if (partEnds && m_style.interactive) {
            // The summary goes above the devices' lines, which move down by one.
            m_out << "\x1b[" << m_labels.size() << "A\r"
                  << Cut(m_labels[i] + "  " + meter.Summary(now), limit) << "\x1b[K\n";
            for (std::size_t k = 0; k < m_labels.size(); ++k) {
                m_out << "\n";
            }
            Redraw(true, now);
            return;
        }
        if (!changed) {
            return;
        }
        m_states[i].clear();
        const bool newPart = e.step == dl::Step::kPartStart;
        if (m_style.interactive) {
            Redraw(newPart || meter.PartDone(), now);
            return;
        }
        const int decile = meter.Percent() / 10;
        if (newPart || decile != m_lastDecile[i]) {
            m_lastDecile[i] = decile;
            m_out << m_labels[i] << "  " << meter.Text(LimitAfterLabel(i), now) << std::endl;
        }
    }

    std::size_t LimitAfterLabel(std::size_t i) const {
        const std::size_t limit = m_style.LineLimit();
        const std::size_t label = m_labels[i].size() + 2;
        if (limit == 0) {
            return 0;
        }
        return limit > label ? limit - label : 1;
    }

    void Redraw(bool force, Clock::time_point at) {
        if (!force && at - m_lastDraw < std::chrono::milliseconds(100)) {
            return;
        }
        m_lastDraw = at;
        const std::size_t limit = m_style.LineLimit();
        m_out << "\x1b[" << m_labels.size() << "A";
        for (std::size_t i = 0; i < m_labels.size(); ++i) {
            const std::string text = !m_states[i].empty() || !m_meters[i].Started()
                                         ? m_states[i]
                                         : m_meters[i].Text(LimitAfterLabel(i), at);
            m_out << "\r" << Cut(m_labels[i] + "  " + text, limit) << "\x1b[K\n";
        }
        m_out << std::flush;
    }

    std::ostream& m_out;
    const ProgressStyle m_style;
    std::vector<std::string> m_labels;
    std::mutex m_lock;
    std::vector<PartMeter> m_meters;
    std::vector<std::string> m_states;
    std::vector<int> m_lastDecile;
    std::vector<bool> m_partOpen;
    Clock::time_point m_lastDraw{};
};

} // namespace kendral::cli
