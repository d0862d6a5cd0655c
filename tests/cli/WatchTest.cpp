// kendral-cli watch: the watcher engine on the console, a device that comes and goes,
// and the stop on the first signal.
#include "CliFixture.h"

#include <gtest/gtest.h>

#include <csignal>

namespace devsim = kendral::devsim;

namespace {

// Runs the watch command as a separate process while the test plugs a virtual device in and out,
// then ends it with a signal. Progress is read from the captured output, and each step waits for
// the text of the one before, so that no change comes before the process has seen the last.
class Watch : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        device = std::make_unique<devsim::VirtualDevice>(DeviceWith(9, 12));
    }
    std::unique_ptr<devsim::VirtualDevice> device;
};

constexpr const char* kConnected =
    "  Connected!\n          Model: Sirra Israel  Version(ui.dsp.gps,db): 012.012.345,2024/06/30\n";

TEST_F(Watch, EachChangeIsOneLineAndTheFirstSignalEndsIt) {
    const struct {
        int signal;
        const char* flags;
        bool quiet;
    } cases[] = {{SIGINT, "", false}, {SIGTERM, "-q", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        device->PlugIn();
        // The device counts over both rounds, so each round needs its own starting value.
        const int queriesBefore = device->Served("SWV");
        const pid_t pid = Start(std::string("watch ") + c.flags + " -p " + device->PortName());
        ASSERT_TRUE(WaitUntil([&] { return Count(Output().out, kConnected) == 1; }))
            << Output().out << Output().err;
        device->Unplug();
        ASSERT_TRUE(WaitUntil([&] { return Count(Output().out, "  Searching....\n") == 1; }))
            << Output().out;
        device->PlugIn();
        ASSERT_TRUE(WaitUntil([&] { return Count(Output().out, kConnected) == 2; }))
            << Output().out;
        // Taken before the signal, so that nothing the process does while ending is counted.
        const int queries = device->Served("SWV");
        ::kill(pid, c.signal);
        // 130 is 128 plus SIGINT's number 2; SIGTERM is expected to end with the same code, not
        // with 143.
        EXPECT_EQ(Finish(pid), 130) << Output().err;
        const CliRun run = Output();
        // Read once per arrival; the passes in between print nothing.
        EXPECT_EQ(queries - queriesBefore, 2);
        EXPECT_EQ(Count(run.out, kConnected), 2) << run.out;
        EXPECT_EQ(Count(run.out, "Watching for the device"), c.quiet ? 0 : 1) << run.out;
        EXPECT_EQ(Count(run.err, "kendral-cli: port " + device->PortName()), c.quiet ? 0 : 2)
            << run.err;
        EXPECT_EQ(Count(run.out, "Stopped ("), c.quiet ? 0 : 1) << run.out;
    }
}

TEST_F(Watch, VerboseTellsEveryPass) {
    const pid_t pid = Start("watch -v -p " + device->PortName());
    ASSERT_TRUE(WaitUntil([&] {
        // At least three, since passes go on while the test polls and an exact count could be
        // missed.
        return Count(Output().err, "pass: Connected! on " + device->PortName()) >= 3;
    })) << Output().err;
    ::kill(pid, SIGINT);
    EXPECT_EQ(Finish(pid), 130);
    EXPECT_EQ(Count(Output().err, "(versions read)"), 1) << Output().err;
    EXPECT_EQ(Count(Output().out, kConnected), 1) << Output().out;
}

} // namespace
