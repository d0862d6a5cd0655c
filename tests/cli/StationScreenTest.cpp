// The station on a terminal: one line per port, drawn in place, that ends with what
// became of the device on it; a port that the listing shows only later gets its line
// and its run like the others.
#include "CliFixture.h"
#include "cli/output/MultiProgress.h"
#include "cli/output/StationLines.h"
#include "station/Station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <sstream>
#include <thread>

namespace devsim = kendral::devsim;
namespace cli = kendral::cli;
namespace station = kendral::station;

namespace {

namespace dl = kendral::download;

// What a terminal shows after `out`: the cursor moves up ("ESC[nA"), to the start of
// its line ("\r") and to the next line ("\n"); "ESC[K" clears to the end of the line.
std::vector<std::string> Screen(const std::string& out) {
    std::vector<std::string> rows(1);
    std::size_t row = 0;
    std::size_t col = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) {
                ++end;
            }
            const std::string digits = out.substr(i + 2, end - i - 2);
            const std::size_t n = digits.empty() ? 1 : std::stoul(digits);
            if (end < out.size() && out[end] == 'A') {
                row = row >= n ? row - n : 0;
            } else if (end < out.size() && out[end] == 'K') {
                rows[row].resize(std::min(rows[row].size(), col));
            }
            i = end;
            continue;
        }
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            col = 0;
            if (++row == rows.size()) {
                rows.emplace_back();
            }
        } else {
            if (rows[row].size() <= col) {
                rows[row].resize(col + 1, ' ');
            }
            rows[row][col++] = c;
        }
    }
    if (rows.back().empty()) {
        rows.pop_back();
    }
    return rows;
}

// The ports of the bench as the listing shows them: the second only once it is shown.
class BenchPorts : public PortLister {
  public:
    BenchPorts(std::string first, std::string later)
        : m_first(std::move(first)), m_later(std::move(later)) {}
    std::vector<std::string> ListPorts() override {
        if (m_shown) {
            return {m_first, m_later};
        }
        return {m_first};
    }
    void ShowLater() { m_shown = true; }

  private:
    const std::string m_first;
    const std::string m_later;
    std::atomic<bool> m_shown{false};
};

TEST_F(CliTest, OnATerminalEachPortHasOneLineThatEndsWithItsResult) {
    devsim::VirtualDevice good(DeviceWith(7, 7));
    devsim::VirtualDevice faulty(DeviceWith(7, 7));
    good.SetVersionOnWrite("ui", 12);
    faulty.AddFault("ui.block2:nak:*");
    const std::vector<std::uint8_t> image = UiImage(6 * 512);
    const std::string file = WriteFile("package.bin", UiPackage(image, 7, 12));

    auto ports = std::make_shared<BenchPorts>(good.PortName(), faulty.PortName());
    std::ostringstream out;
    cli::ProgressStyle style;
    style.interactive = true;
    style.columns = [] { return std::size_t{80}; };
    cli::MultiProgress progress(out, style, {});
    // The console's lines, and each record as it comes.
    struct Lines : cli::StationLines {
        using cli::StationLines::StationLines;
        void OnFinished(std::size_t line, const station::StationRecord& r,
                        const station::StationTotals& totals) override {
            cli::StationLines::OnFinished(line, r, totals);
            std::lock_guard held(lock);
            records.push_back(r);
        }
        std::mutex lock;
        std::vector<station::StationRecord> records;
    } lines(progress, nullptr, false, false);
    std::mutex& lock = lines.lock;
    std::vector<station::StationRecord>& records = lines.records;
    station::RunChoices choices;
    choices.file = file;
    std::string refusal;
    std::optional<station::Bench> files = station::Bench::Open({file}, refusal);
    ASSERT_TRUE(files) << refusal;
    station::Station station(std::move(*files), choices, ports, lines);
    const auto dealt = [&] {
        std::lock_guard held(lock);
        return records.size();
    };
    std::stop_source watch;
    std::stop_source write;
    std::thread bench([&] { station.Run(watch.get_token(), write.get_token()); });
    const bool first = WaitUntil([&] { return dealt() == 1; });
    ports->ShowLater();
    const bool second = first && WaitUntil([&] { return dealt() == 2; });
    watch.request_stop();
    bench.join();
    ASSERT_TRUE(first && second) << out.str();

    EXPECT_EQ(records[0].port, good.PortName());
    EXPECT_EQ(records[0].result, station::StationResult::kUpdated);
    EXPECT_EQ(records[1].port, faulty.PortName());
    EXPECT_EQ(records[1].result, station::StationResult::kFailed);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), good.Stored("ui").begin()));

    const std::vector<std::string> rows = Screen(out.str());
    std::vector<std::string> goodRows;
    std::vector<std::string> faultyRows;
    std::string summary;
    for (const std::string& row : rows) {
        EXPECT_LT(row.size(), 80u) << "[" << row << "]";
        if (row.rfind(good.PortName() + " ", 0) == 0) {
            (row.find("UI image: ") != std::string::npos ? summary : goodRows.emplace_back()) = row;
        } else if (row.rfind(faulty.PortName() + " ", 0) == 0) {
            faultyRows.push_back(row);
        }
    }
    // The summary of the part written stays above the ports' lines.
    EXPECT_NE(summary.find(" KiB in "), std::string::npos) << out.str();
    ASSERT_EQ(goodRows.size(), 1u) << out.str();
    ASSERT_EQ(faultyRows.size(), 1u) << out.str();
    EXPECT_NE(goodRows[0].find("Sirra  done"), std::string::npos) << goodRows[0];
    EXPECT_NE(faultyRows[0].find("Sirra  failed: "), std::string::npos) << faultyRows[0];
    EXPECT_EQ(rows.back(), faultyRows[0]); // the port shown later is the last line
}

} // namespace
