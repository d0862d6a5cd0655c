// The download's progress on a terminal of 40, 80 and 120 columns, for one device and
// for several side by side: no line reaches the last column (so none wraps), the
// narrow ones are shortened before they are cut, and each part ends with its summary.
#include "cli/output/MultiProgress.h"
#include "cli/output/ProgressLine.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace cli = kendral::cli;

namespace {

using cli::Clock;
namespace dl = kendral::download;

// A clock that the run moves on: 50 ms per block.
struct TestClock {
    Clock::time_point at = Clock::time_point{} + std::chrono::hours(1);
};

cli::ProgressStyle Terminal(std::size_t columns, TestClock& clock) {
    cli::ProgressStyle style;
    style.interactive = true;
    style.columns = [columns] { return columns; };
    style.now = [&clock] { return clock.at; };
    return style;
}

// A run of a UI image and a DSP image, 40 blocks each, the DSP image half written.
void Feed(dl::DownloadEvents& events, TestClock& clock) {
    dl::Plan plan;
    plan.imageBlocks = {40, 40, 0};
    events.OnPlan(plan);
    for (const dl::Part part : {dl::Part::kUi, dl::Part::kDsp}) {
        dl::Event start;
        start.step = dl::Step::kPartStart;
        start.part = part;
        start.units = 40;
        start.unitBytes = 512;
        events.OnEvent(start);
        const std::uint32_t blocks = part == dl::Part::kUi ? 40 : 20;
        for (std::uint32_t i = 0; i < blocks; ++i) {
            clock.at += std::chrono::milliseconds(50);
            dl::Event acked;
            acked.step = dl::Step::kUnitAcked;
            acked.part = part;
            acked.index = i;
            events.OnEvent(acked);
        }
        if (part == dl::Part::kUi) {
            dl::Event end;
            end.step = dl::Step::kEndAnswered;
            end.part = part;
            end.flag = true;
            events.OnEvent(end);
        }
    }
}

// What the terminal shows on each line drawn: the text between carriage returns and
// line feeds, without the escapes that move the cursor and clear a line.
std::vector<std::string> Drawn(const std::string& out) {
    const std::string plain = std::regex_replace(out, std::regex("\x1b\\[[0-9]*[AK]"), "");
    std::vector<std::string> lines;
    std::string line;
    for (const char c : plain) {
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

struct WidthCase {
    std::size_t columns;
    std::size_t devices;
    bool showsAll; // the time left for all parts fits
};

class ProgressWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ProgressWidth, EveryLineFitsTheTerminalAndEachPartLeavesItsSummary) {
    const WidthCase c = GetParam();
    TestClock clock;
    std::ostringstream out;
    if (c.devices == 1) {
        cli::ProgressLine line(out, Terminal(c.columns, clock));
        Feed(line, clock);
        line.EndLine();
    } else {
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < c.devices; ++i) {
            labels.push_back(i == 0 ? "pts/12" : "pts/" + std::to_string(i) + " ");
        }
        cli::MultiProgress all(out, Terminal(c.columns, clock), labels);
        for (std::size_t i = 0; i < c.devices; ++i) {
            cli::MultiProgress::Sink sink(all, i);
            Feed(sink, clock);
        }
    }

    const std::vector<std::string> lines = Drawn(out.str());
    std::size_t summaries = 0;
    bool showedAll = false;
    bool showedBar = false;
    for (const std::string& line : lines) {
        // Room after the line for the cursor and the terminal's echo of Ctrl-C ("^C").
        EXPECT_LE(line.size() + 3, c.columns) << "[" << line << "]";
        summaries += line.find("UI image: 20.0 KiB in 0:02") != std::string::npos;
        showedAll = showedAll || line.find("(all: ") != std::string::npos;
        if (line.find("DSP image") != std::string::npos) {
            // Shortened, not cut: the percent stays, and a bar of at least 10.
            EXPECT_NE(line.find('%'), std::string::npos) << line;
            showedBar = showedBar || std::regex_search(line, std::regex(R"(\[[#.]{10,}\])"));
        }
    }
    EXPECT_EQ(summaries, c.devices) << out.str();
    EXPECT_EQ(showedAll, c.showsAll) << out.str();
    EXPECT_TRUE(showedBar) << out.str();
}

INSTANTIATE_TEST_SUITE_P(Terminals, ProgressWidth,
                         ::testing::Values(WidthCase{40, 1, false}, WidthCase{80, 1, true},
                                           WidthCase{120, 1, true}, WidthCase{40, 3, false},
                                           WidthCase{80, 3, true}, WidthCase{120, 3, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.columns) + "Columns" +
                                    std::to_string(info.param.devices) + "Devices";
                         });

TEST(ProgressDetail, QuietDrawsNothingAndVerboseALinePerStep) {
    TestClock clock;
    std::ostringstream quiet;
    {
        cli::ProgressStyle style = Terminal(80, clock);
        style.detail = cli::Detail::kQuiet;
        cli::ProgressLine line(quiet, style);
        Feed(line, clock);
        line.EndLine();
    }
    EXPECT_EQ(quiet.str(), "");

    std::ostringstream verbose;
    {
        cli::ProgressStyle style = Terminal(80, clock);
        style.detail = cli::Detail::kVerbose;
        cli::ProgressLine line(verbose, style);
        Feed(line, clock);
    }
    const std::string text = verbose.str();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("UI image: start: 40 blocks of 512 bytes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("UI image: block 40 acknowledged\n"), std::string::npos) << text;
    EXPECT_NE(text.find("UI image: END acknowledged\n"), std::string::npos) << text;
    EXPECT_NE(text.find("UI image: 20.0 KiB in 0:02, 10.0 KiB/s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DSP image: block 20 acknowledged\n"), std::string::npos) << text;
}

} // namespace
