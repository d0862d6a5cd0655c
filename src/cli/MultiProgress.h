#pragma once
// The progress of several downloads side by side on a console, one device a line.
#include "cli/ProgressLine.h"

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

// The progress of several runs side by side: on a terminal one line per device (its
// port and model first), redrawn together; elsewhere one line per event that changes
// a device's line (a new part, a tenth of a part's bar).
class MultiProgress {
  public:
    MultiProgress(std::ostream& out, bool interactive, std::vector<std::string> labels)
        : m_out(out), m_interactive(interactive), m_labels(std::move(labels)),
          m_meters(m_labels.size()), m_states(m_labels.size()), m_lastDecile(m_labels.size(), -1) {
        if (m_interactive) {
            for (const std::string& label : m_labels) {
                m_out << label << "  waiting\n";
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
        if (m_interactive) {
            m_out << label << "  " << state << "\n" << std::flush;
        } else {
            m_out << label << "  " << state << std::endl;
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
    }

    // What device i is doing when it is not writing ("reading versions", "completed").
    void SetState(std::size_t i, const std::string& state) {
        std::lock_guard lock(m_lock);
        m_states[i] = state;
        if (m_interactive) {
            Redraw(true);
        } else {
            m_out << m_labels[i] << "  " << state << std::endl;
        }
    }

  private:
    void Event(std::size_t i, const dl::Event& e) {
        std::lock_guard lock(m_lock);
        PartMeter& meter = m_meters[i];
        if (!meter.OnEvent(e)) {
            return;
        }
        m_states[i].clear();
        const bool newPart = e.step == dl::Step::kPartStart;
        if (m_interactive) {
            Redraw(newPart || meter.PartDone());
            return;
        }
        const int decile = meter.Percent() / 10;
        if (newPart || decile != m_lastDecile[i]) {
            m_lastDecile[i] = decile;
            m_out << m_labels[i] << "  " << meter.Text() << std::endl;
        }
    }

    void Redraw(bool now) {
        const auto at = Clock::now();
        if (!now && at - m_lastDraw < std::chrono::milliseconds(100)) {
            return;
        }
        m_lastDraw = at;
        m_out << "\x1b[" << m_labels.size() << "A";
        for (std::size_t i = 0; i < m_labels.size(); ++i) {
            const std::string text =
                !m_states[i].empty() || !m_meters[i].Started() ? m_states[i] : m_meters[i].Text();
            m_out << "\r\x1b[K" << m_labels[i] << "  " << text << "\n";
        }
        m_out << std::flush;
    }

    std::ostream& m_out;
    const bool m_interactive;
    std::vector<std::string> m_labels;
    std::mutex m_lock;
    std::vector<PartMeter> m_meters;
    std::vector<std::string> m_states;
    std::vector<int> m_lastDecile;
    Clock::time_point m_lastDraw{};
};

} // namespace cli
