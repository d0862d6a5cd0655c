// The search on several ports at once (SerialLink::Search on the real port): which port
// it takes, what it answers and what it leaves behind, port by port, for the answers a
// search may give; and its answer standing for the discovery that follows.
#include "ChildProcess.h"
#include "PtyPeer.h"
#include "serial/CSerialPort.h"
#include "serial/PortHolder.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <termios.h>
#include <thread>

using kendral::CSerialPort;

using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kProbe = 0xFD;
const std::vector<std::uint8_t> kAnswer = {0xFE, 0xFE, 0xFE};

bool Answered(PtyPeer& p) {
    const auto got = p.Received();
    return std::search(got.begin(), got.end(), kAnswer.begin(), kAnswer.end()) != got.end();
}

// What is at the far end of a port of the list.
enum class End {
    kSilent,
    kProbe,   // a device at rest: FD every 20 ms
    kChatter, // 55 every 10 ms, a modem
    kHeld,    // a device, but another program has the port open
    kMissing, // a name that is no port
};

struct Row {
    const char* what;
    std::vector<End> ends;
    kendral::ProbeAnswer answer;
    std::vector<int> heard; // the indices the search must report (kFirst: at least)
    int answered;           // -1: none
};

class Search : public ::testing::TestWithParam<Row> {};

TEST_P(Search, TakesAnswersAndLeavesThePortsAsTheRowSays) {
    const Row& row = GetParam();
    std::vector<std::unique_ptr<PtyPeer>> peers;
    std::vector<std::string> names;
    std::vector<termios> before(row.ends.size());
    std::optional<ChildProcess> holder;
    for (std::size_t i = 0; i < row.ends.size(); ++i) {
        peers.push_back(std::make_unique<PtyPeer>());
        PtyPeer& p = *peers.back();
        names.push_back(row.ends[i] == End::kMissing ? "ttyNoSuchPort9" : p.Name());
        // A line set as another program left it: 9600 baud, canonical.
        termios tio{};
        ::tcgetattr(p.MasterFd(), &tio);
        tio.c_lflag |= ICANON;
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(p.MasterFd(), TCSANOW, &tio);
        before[i] = tio;
        switch (row.ends[i]) {
        case End::kProbe:
            p.StartSending(kProbe, 20ms);
            break;
        case End::kChatter:
            p.StartSending(0x55, 10ms);
            break;
        case End::kHeld:
            holder.emplace(ChildProcess::Opening("/dev/" + p.Name()));
            ASSERT_EQ(holder->Report(), "open");
            p.StartSending(kProbe, 20ms);
            break;
        case End::kSilent:
        case End::kMissing:
            break;
        }
    }

    CSerialPort port;
    const kendral::SearchResult r = port.Search(names, kProbe, 4800, 1, row.answer);
    for (auto& p : peers) {
        p->StopSending();
    }
    EXPECT_FALSE(port.IsOpen());

    for (const int i : row.heard) {
        EXPECT_NE(std::find(r.heard.begin(), r.heard.end(), names[i]), r.heard.end()) << i;
    }
    if (row.answer != kendral::ProbeAnswer::kFirst) {
        EXPECT_EQ(r.heard.size(), row.heard.size());
    }
    for (const std::string& name : r.heard) {
        const auto i = std::find(names.begin(), names.end(), name) - names.begin();
        EXPECT_TRUE(row.ends[i] == End::kProbe) << name;
    }
    EXPECT_EQ(r.answered, row.answered < 0 ? std::string() : names[row.answered]);
    if (row.answered >= 0) {
        EXPECT_EQ(port.m_currentPort, names[row.answered]);
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Answered(*peers[i]), static_cast<int>(i) == row.answered);
        if (static_cast<int>(i) == row.answered || row.ends[i] == End::kMissing) {
            continue;
        }
        // Left with the line settings it had.
        termios after{};
        ::tcgetattr(peers[i]->MasterFd(), &after);
        EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before[i]));
        EXPECT_EQ(after.c_lflag & ICANON, before[i].c_lflag & ICANON);
    }
}

using kendral::ProbeAnswer;
const Row kRows[] = {
    {"FirstInListOrder", {End::kSilent, End::kProbe, End::kProbe}, ProbeAnswer::kFirst, {1}, 1},
    {"TwoDevicesAreNotAnswered",
     {End::kSilent, End::kProbe, End::kProbe},
     ProbeAnswer::kFirstIfAlone,
     {1, 2},
     -1},
    {"OneDeviceAloneIsAnswered",
     {End::kChatter, End::kMissing, End::kSilent, End::kProbe},
     ProbeAnswer::kFirstIfAlone,
     {3},
     3},
    {"ListeningOnlyAnswersNone",
     {End::kProbe, End::kSilent, End::kProbe},
     ProbeAnswer::kNone,
     {0, 2},
     -1},
    {"AHeldPortIsPassedOver", {End::kHeld, End::kProbe}, ProbeAnswer::kFirst, {1}, 1},
    {"NothingAnswers", {End::kSilent, End::kChatter, End::kMissing}, ProbeAnswer::kFirst, {}, -1},
};

INSTANTIATE_TEST_SUITE_P(Rows, Search, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.what);
                         });

// The search that answered stands for the discovery of the dialogue that follows: the
// next FindPort takes its port without listening, the one after listens again.
TEST(SearchAnswer, StandsForTheNextDiscoveryOnly) {
    PtyPeer silent;
    PtyPeer device;
    device.StartSending(kProbe, 20ms);
    CSerialPort port;
    port.SetPortLister(
        std::make_shared<FixedPortLister>(std::vector<std::string>{silent.Name(), device.Name()}));
    const kendral::SearchResult r =
        port.Search({silent.Name(), device.Name()}, kProbe, 4800, 1, kendral::ProbeAnswer::kFirst);
    ASSERT_EQ(r.answered, device.Name());
    EXPECT_TRUE(Answered(device));
    device.StopSending();
    const std::size_t sent = device.Received().size();
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_OK);
    EXPECT_EQ(device.Received().size(), sent) << "nothing more went to the device";
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_NOT_OPEN) << "the device is silent now";
}

// One look at the processes for several ports: each port's holder as the search for one
// port finds it.
TEST(PortHolders, SeveralPortsWithOneLook) {
    PtyPeer free;
    PtyPeer held;
    ChildProcess child = ChildProcess::Opening("/dev/" + held.Name());
    ASSERT_EQ(child.Report(), "open");
    const std::vector<std::string> paths = {"/dev/" + free.Name(), "/dev/" + held.Name(),
                                            "/dev/ttyNoSuchPort9"};
    const auto holders = kendral::FindPortHolders(paths);
    ASSERT_EQ(holders.size(), 3u);
    EXPECT_FALSE(holders[0]);
    ASSERT_TRUE(holders[1]);
    EXPECT_EQ(holders[1]->pid, child.Pid());
    EXPECT_EQ(holders[1]->evidence, "open");
    EXPECT_FALSE(holders[2]);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(holders[i].has_value(), kendral::FindPortHolder(paths[i]).has_value()) << i;
    }
}

} // namespace

namespace {

// The port object's look at several ports, made every pass of a watch: one that found
// nobody stands for a second, and a program that opened a port since is seen after it.
TEST(PortHolders, ARepeatedLookAtSeveralPortsSeesAProgramThatOpenedOneSince) {
    PtyPeer a;
    PtyPeer b;
    const std::vector<std::string> paths = {"/dev/" + a.Name(), "/dev/" + b.Name()};
    kendral::PortHolderFinder finder;
    auto holders = finder.FindAll(paths);
    EXPECT_FALSE(holders[0] || holders[1]);
    ChildProcess child = ChildProcess::Opening(paths[1]);
    ASSERT_EQ(child.Report(), "open");
    holders = finder.FindAll(paths);
    EXPECT_FALSE(holders[1]) << "a look that found nobody stands for a second";
    std::this_thread::sleep_for(kendral::PortHolderFinder::kSearchEvery);
    holders = finder.FindAll(paths);
    EXPECT_FALSE(holders[0]);
    ASSERT_TRUE(holders[1]);
    EXPECT_EQ(holders[1]->pid, child.Pid());
}

} // namespace
