// The wire trace: a decorator on the line in virtual time, so that what it writes is
// the same on every run.
#include "serial/TracingLink.h"
#include "VirtualLink.h"
#include "protocol/Exchange.h"
#include "protocol/Timing.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace devsim = kendral::devsim;

namespace {

// Each test wraps link in a TracingLink that writes to out, so it can compare the wrapper, the
// wrapped line and the text with each other.
class TracingLinkTest : public ::testing::Test {
  protected:
    // Model and ui stay at 7 so that the version word in the expected trace is constant. The
    // faults change how this one device answers.
    devsim::DeviceControl& Add(std::vector<std::string> faults = {}) {
        devsim::VirtualDeviceOptions o;
        o.state.model = 7;
        o.state.ui = 7;
        o.faults = std::move(faults);
        return link.AddDevice(o);
    }

    // A last line without a line end would still be returned, because getline delivers the rest of
    // the stream.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The lines without their time stamps; every line must have one.
    std::vector<std::string> Texts() const {
        // Up to five blanks, the number with three decimals and one blank are cut off: "     0.100
        // close" gives "close".
        static const std::regex stamped(R"(^ {0,5}\d+\.\d{3} (.+)$)");
        std::vector<std::string> texts;
        for (const std::string& line : Lines()) {
            std::smatch m;
            // A line without a stamp fails the test but is kept whole, so the comparison that
            // follows still shows where it stood.
            EXPECT_TRUE(std::regex_match(line, m, stamped)) << "no time stamp: " << line;
            texts.push_back(m.size() > 1 ? m[1].str() : line);
        }
        return texts;
    }

    devsim::VirtualLink link;
    std::ostringstream out;
};

TEST_F(TracingLinkTest, DiscoveryAndAQueryAreTracedByteForByteAndTheResultsReachTheWrappedLink) {
    Add();
    kendral::TracingLink trace(link, out);
    ASSERT_EQ(trace.FindPort(kendral::protocol::kProbeByte, kendral::protocol::kProbeBaud, 1),
              PORT_OK);
    // The port found must be readable from the decorator and from the link beneath it.
    EXPECT_EQ(trace.m_currentPort, "vtty0");
    EXPECT_EQ(link.m_currentPort, "vtty0");
    EXPECT_EQ(link.m_portNames, std::vector<std::string>{"vtty0"});

    std::uint8_t data[2] = {};
    constexpr kendral::protocol::QueryTimeouts kTimeouts{100, 100, 100, 100, 100};
    ASSERT_EQ(kendral::protocol::RunCommandExchange(trace, kendral::protocol::MakeToken("SWV"),
                                                    data, 2, kTimeouts),
              kendral::protocol::ExchangeResult::kOk);
    trace.Close();

    // The version word of model 7, version 7: 0x1C07.
    const std::vector<std::string> expected = {
        "open vtty0 at 4800 baud", // after the discovery's settling pause
        "rx FD",
        "tx FE FE FE",
        "close",
        // The query looks for the device again before it opens the working line.
        "open vtty0 at 4800 baud",
        "rx FD",
        "tx FE FE FE",
        "close",
        "open vtty0 at 115200 baud",
        "tx 53 59 4E \"SYN\"",
        "rx 53 59 4E \"SYN\"",
        "purge",
        "tx 53 57 56 \"SWV\"",
        "rx 44 41 54 \"DAT\"",
        "tx 06",
        "rx 07 1C",
        "tx 07 1C",
        "rx 06",
        "tx 45 4E 44 \"END\"",
        "rx 06",
        "close",
    };
    EXPECT_EQ(Texts(), expected) << out.str();
    // front() on an empty vector is undefined, so the test has to stop here when nothing was
    // traced.
    ASSERT_FALSE(Lines().empty());
    // Virtual time makes even the stamp exact: 0.100, padded with blanks to ten characters.
    EXPECT_EQ(Lines().front(), "     0.100 open vtty0 at 4800 baud");
}

TEST_F(TracingLinkTest, AShortReplyShowsTheBytesThatCame) {
    Add({"syn:short"});
    kendral::TracingLink trace(link, out);
    ASSERT_EQ(trace.FindPort(kendral::protocol::kProbeByte, kendral::protocol::kProbeBaud, 1),
              PORT_OK);
    // Discovery leaves the port closed, as the trace in the first test shows, so the line is
    // opened again at the working speed.
    ASSERT_EQ(trace.Open(trace.m_currentPort.c_str(), kendral::protocol::kLineBaud), PORT_OK);
    kendral::protocol::SendToken(trace, kendral::protocol::kSyn);
    std::uint8_t reply[3] = {};
    // A short reply is still a successful read. Only LastReadCount tells that two of the three
    // bytes came.
    ASSERT_TRUE(trace.TimedReadBlock(100, reply, 3));
    EXPECT_EQ(trace.LastReadCount(), 2);
    EXPECT_EQ(Texts().back(), "rx 53 59 (3 asked)") << out.str();
}

TEST_F(TracingLinkTest, EveryByteOfABlockIsWrittenAndFailuresAreNamed) {
    Add();
    kendral::TracingLink trace(link, out);
    // The one device is on vtty0, so this open fails. Its PORT_NOT_OPEN is the 5 in the expected
    // text.
    EXPECT_EQ(trace.Open("vtty7", kendral::protocol::kLineBaud), PORT_NOT_OPEN);
    // With no port open the write fails, yet its byte must appear in the trace together with the
    // result.
    EXPECT_EQ(trace.WriteByte(0x06), PORT_NOT_OPEN);
    ASSERT_EQ(trace.Open("vtty0", kendral::protocol::kLineBaud), PORT_OK);
    std::vector<std::uint8_t> block(513);
    // The values wrap at 256: index 36 gives 253, index 37 gives 260, stored as 4.
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    EXPECT_EQ(trace.WriteBlock(block.data(), static_cast<int>(block.size())), 513);
    trace.Close();

    const std::vector<std::string> texts = Texts();
    // The checks below index up to texts[4], so a wrong count has to end the test.
    ASSERT_EQ(texts.size(), 5u) << out.str();
    EXPECT_EQ(texts[0], "open vtty7 at 115200 baud: failed (5)");
    EXPECT_EQ(texts[1], "tx 06: failed (5)");
    EXPECT_EQ(texts[2], "open vtty0 at 115200 baud");
    // This compares the trace with the class's own formatter. The loop below reads the words
    // independently, so a block cut short by both would still be noticed.
    EXPECT_EQ(texts[3], "tx " + kendral::TracingLink::DescribeBytes(block.data(), 513));
    EXPECT_EQ(texts[4], "close");
    // Each byte in hexadecimal, then the count.
    std::istringstream words(texts[3].substr(3));
    std::vector<std::string> hex;
    // The words start after "tx ". The count in brackets ends the loop, and front() is valid
    // because the extraction never yields an empty word.
    for (std::string w; words >> w && w.front() != '(';) {
        hex.push_back(w);
    }
    ASSERT_EQ(hex.size(), block.size());
    EXPECT_EQ(hex[0], "01");
    EXPECT_EQ(hex[512], "01"); // 512 * 7 + 1 = 3585 = 0xE01
    EXPECT_NE(texts[3].find("(513 bytes)"), std::string::npos);
}

} // namespace
