// kendral-cli station: virtual devices plugged in, unplugged and plugged in again at a
// bench of pseudo-terminals; each one dealt with once per plug, its report line checked
// against what the device stored.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace devsim = kendral::devsim;

namespace {

using namespace std::chrono_literals;

// Three devices: two on ports named with --port, the third on the settings file's
// "extra ports"; the third refuses block 2 of the UI image every time.
class Station : public CliTest {
  protected:
    // Runs before each test and leaves three unpaced devices, the fault on the third and
    // package.bin in place. A test that calls MakeDevices again gets new devices without that
    // fault.
    void SetUp() override {
        CliTest::SetUp();
        MakeDevices(false);
        devices[2]->AddFault("ui.block2:nak:*");
        // 3063 bytes: five full blocks of 512 and a last one of 503, so the tests below count six
        // blocks, the last of them short.
        image = UiImage(6 * 512 - 9);
        WriteFile("package.bin", UiPackage(image, 7, 12));
    }

    // Every line of the report follows the schema of the JSON.
    void TearDown() override {
        // A test that ran without --report leaves no file; the read then yields an empty string
        // and the schema check is skipped.
        std::ifstream in(dir_ + "/report.jsonl");
        std::stringstream text;
        text << in.rdbuf();
        if (!text.str().empty()) {
            ExpectMatchesSchema(text.str());
        }
        CliTest::TearDown();
    }

    // Paced: each byte takes its time on the line, so that a write lasts.
    void MakeDevices(bool paced) {
        // The old devices go first, with any faults set on them. The new ones may have other port
        // names, so the ports and the settings file are rebuilt along with them.
        devices.clear();
        ports.clear();
        for (int i = 0; i < 3; ++i) {
            devsim::VirtualDevice::Options o = DeviceWith(7, 7);
            o.pace = paced;
            devices.push_back(std::make_unique<devsim::VirtualDevice>(o));
            // Once its UI image is written the device reports version 12, the package's own. That
            // is why "after" reads 12 and why a second plug finds the device current.
            devices.back()->SetVersionOnWrite("ui", 12);
            ports.push_back(devices.back()->PortName());
        }
        SettingsWithExtraPorts({ports[2]});
    }

    // Reads the whole file afresh on each call. A file that does not exist yet gives an empty
    // list, so a wait can start before the station has written anything.
    std::vector<nlohmann::json> Report() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(dir_ + "/report.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    // Waits for at least n lines; a surplus line passes here, so the tests check the exact count
    // separately.
    bool WaitReport(std::size_t n) {
        return WaitUntil([&] { return Report().size() >= n; });
    }

    // The report's lines from `from` on, by port.
    std::map<std::string, nlohmann::json> ByPort(std::size_t from) const {
        // Two lines for one port collapse into the later one, so a map of size 3 proves that three
        // different ports reported.
        std::map<std::string, nlohmann::json> by;
        const auto lines = Report();
        for (std::size_t i = from; i < lines.size(); ++i) {
            by[lines[i]["port"]] = lines[i];
        }
        return by;
    }

    // Compares device i's stored UI image with `image`, the one packed in SetUp; it does not suit
    // a test that packs another image.
    void ExpectStored(int i, bool written) {
        const std::vector<std::uint8_t> stored = devices[i]->Stored("ui");
        if (!written) {
            EXPECT_TRUE(stored.empty()) << i;
            return;
        }
        // The stored data may be longer than the image, but not shorter: std::equal reads
        // image.size() bytes from it. A failed ASSERT leaves only this helper, and the calling
        // test goes on.
        ASSERT_GE(stored.size(), image.size()) << i;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), stored.begin())) << i;
    }

    std::vector<std::unique_ptr<devsim::VirtualDevice>> devices;
    // Same index as `devices`: ports[i] is the port of devices[i].
    std::vector<std::string> ports;
    std::vector<std::uint8_t> image;
};

TEST_F(Station, EachPlugIsDealtWithOnceAndAFailedDeviceWaitsForItsNextPlug) {
    const pid_t pid =
        Start("station --report report.jsonl package.bin -p " + ports[0] + " -p " + ports[1]);
    ASSERT_TRUE(WaitReport(3)) << Output().err;

    auto first = ByPort(0);
    ASSERT_EQ(first.size(), 3u) << Output().err;
    for (int i = 0; i < 3; ++i) {
        const nlohmann::json& r = first[ports[i]];
        EXPECT_EQ(r["model"], "Sirra") << r.dump();
        EXPECT_EQ(r["usb"], nullptr) << "a pseudo-terminal has no USB identity";
        EXPECT_EQ(r["before"]["ui"], 7) << r.dump();
        EXPECT_EQ(r["dry_run"], false);
        EXPECT_GE(r["seconds"].get<double>(), 0.0);
        EXPECT_EQ(r["time"].get<std::string>().size(), 20u) << r["time"];
        ASSERT_EQ(r["parts"].size(), 1u) << r.dump();
        EXPECT_EQ(r["parts"][0]["part"], "ui");
    }
    for (int i = 0; i < 2; ++i) {
        const nlohmann::json& r = first[ports[i]];
        EXPECT_EQ(r["result"], "updated") << r.dump();
        EXPECT_EQ(r["end"], "completed");
        EXPECT_EQ(r["end_text"], "Download completed!");
        EXPECT_EQ(r["failure"], nullptr);
        EXPECT_EQ(r["after"]["ui"], 12) << r.dump();
        EXPECT_EQ(r["parts"][0]["result"], "written");
        EXPECT_EQ(r["parts"][0]["acked"], 6);
        ExpectStored(i, true);
    }
    const nlohmann::json& bad = first[ports[2]];
    EXPECT_EQ(bad["result"], "failed") << bad.dump();
    EXPECT_EQ(bad["after"], nullptr);
    EXPECT_EQ(bad["error"]["part"], "ui");
    // The index counts from 0, as the fault's "ui.block2" does, while the sentence for the user
    // counts from 1: index 2 is "block 3 of 6".
    EXPECT_EQ(bad["error"]["index"], 2);
    EXPECT_NE(bad["failure"].get<std::string>().find("UI image: block 3 of 6 was refused"),
              std::string::npos)
        << bad.dump();
    // The report's sentence ends as the JSON's sentences do, without a full stop.
    EXPECT_EQ(bad["failure"].get<std::string>().back(), 'y') << bad.dump();
    EXPECT_EQ(bad["failure"], bad["error"]["message"]) << bad.dump();
    // Blocks 0 and 1 went through before the refusal, yet an unfinished write leaves nothing
    // stored.
    ExpectStored(2, false);

    // Left alone while they stay, the failed one too: a few passes, no query.
    std::vector<int> queries;
    // The counts are taken after all three reports are in, so the version reads of the first round
    // are already included and any increase means a new query.
    for (const auto& d : devices) {
        queries.push_back(d->Served("SWV"));
    }
    // That nothing happens cannot be waited for as a condition, hence a fixed pause.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(Report().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(devices[i]->Served("SWV"), queries[i]) << i;
    }

    // Unplugged, and plugged in again once the station has seen them go; the faulty one
    // has been mended meanwhile.
    for (auto& d : devices) {
        d->Unplug();
    }
    // Without this wait a quick replug could pass unnoticed, and the station would still take the
    // devices for ones already dealt with.
    ASSERT_TRUE(WaitUntil([&] { return Count(Output().err, "  unplugged") >= 3; })) << Output().err;
    // Must come before PlugIn, or the new attempt could meet the same refusal of block 2.
    devices[2]->ClearFaults();
    for (auto& d : devices) {
        d->PlugIn();
    }
    ASSERT_TRUE(WaitReport(6)) << Output().err;
    // Skips the three lines of the first round.
    auto second = ByPort(3);
    ASSERT_EQ(second.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(second[ports[i]]["result"], "current") << second[ports[i]].dump();
        EXPECT_EQ(second[ports[i]]["parts"][0]["result"], "skip");
    }
    EXPECT_EQ(second[ports[2]]["result"], "updated") << second[ports[2]].dump();
    ExpectStored(2, true);

    // Nothing is being written: the first interrupt ends the station.
    ::kill(pid, SIGINT);
    // The failure of the first round still decides the exit code, although the same device was
    // updated later. The summary counts plugs, not devices: 3 updated, 1 failed and 2 skipped make
    // the six report lines.
    EXPECT_EQ(Finish(pid), 1) << Output().err;
    EXPECT_NE(Output().out.find("Summary: 3 updated, 1 failed, 2 skipped (already current)"),
              std::string::npos)
        << Output().out;
    EXPECT_EQ(Report().size(), 6u);
}

TEST_F(Station, OneLinePerEventElsewhereThanATerminal) {
    const pid_t pid = Start("station package.bin -p " + ports[0]);
    // Only ports[0] can get this far: ports[1] is not named on the command line, and the third
    // device refuses its image.
    ASSERT_TRUE(WaitUntil([&] { return Output().err.find("  done") != std::string::npos; }))
        << Output().err;
    ::kill(pid, SIGTERM);
    EXPECT_EQ(Finish(pid), 1) << Output().err; // the faulty third device failed
    std::istringstream err(Output().err);
    std::vector<std::string> mine;
    for (std::string line; std::getline(err, line);) {
        // The blank after the name keeps a port ending in 1 from also matching one ending in 10.
        if (line.rfind(ports[0] + " ", 0) == 0) {
            mine.push_back(line);
        }
    }
    // waiting, the version read, the bar, the read after writing, done.
    ASSERT_GE(mine.size(), 5u) << Output().err;
    EXPECT_NE(mine.front().find("waiting"), std::string::npos) << mine.front();
    EXPECT_NE(mine[1].find("reading the versions"), std::string::npos) << mine[1];
    EXPECT_NE(Output().err.find("Sirra  UI image"), std::string::npos) << Output().err;
    EXPECT_NE(mine.back().find("Sirra  done"), std::string::npos) << mine.back();
}

TEST_F(Station, DryRunWritesNothingAndReportsWhatWouldBeWritten) {
    const pid_t pid = Start("station --dry-run --report report.jsonl package.bin -p " + ports[0] +
                            " -p " + ports[1]);
    ASSERT_TRUE(WaitReport(3)) << Output().err;
    ::kill(pid, SIGINT);
    // The third device's fault does no harm here, since a dry run sends no block that could be
    // refused.
    EXPECT_EQ(Finish(pid), 0) << Output().err;
    for (const auto& [port, r] : ByPort(0)) {
        EXPECT_EQ(r["result"], "to_update") << r.dump();
        EXPECT_EQ(r["dry_run"], true);
        EXPECT_EQ(r["parts"][0]["result"], "write") << r.dump();
    }
    for (int i = 0; i < 3; ++i) {
        ExpectStored(i, false);
    }
    EXPECT_NE(Output().out.find("Summary: 3 to update, 0 failed"), std::string::npos)
        << Output().out;
}

TEST_F(Station, AnInterruptDuringWritesWarnsAndASecondStopsEveryOne) {
    // Replaces SetUp's devices, so the third no longer refuses block 2 and all three can be in the
    // middle of a write.
    MakeDevices(true);
    constexpr int kBlocks = 200;
    WriteFile("package.bin", UiPackage(UiImage(kBlocks * 512), 7, 12));
    const pid_t pid =
        Start("station --report report.jsonl package.bin -p " + ports[0] + " -p " + ports[1]);
    // Each device must have a write open before the signal; otherwise the interrupt could end its
    // work without a warning.
    ASSERT_TRUE(WaitUntil([&] {
        return LastBlock(*devices[0]) >= 2 && LastBlock(*devices[1]) >= 2 &&
               LastBlock(*devices[2]) >= 2;
    })) << Output().err;
    ::kill(pid, SIGINT);
    ASSERT_TRUE(WaitUntil([&] {
        return Output().err.find("stopping now may leave the device") != std::string::npos;
    }));
    std::vector<int> warnedAt;
    for (const auto& d : devices) {
        warnedAt.push_back(LastBlock(*d));
    }
    // Shows that the first interrupt stopped no one: a device at block 5 when warned must reach
    // block 7. The wait has to stay short, as the second interrupt counts only within 5 seconds of
    // the warning.
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < 3; ++i) {
            if (LastBlock(*devices[i]) < warnedAt[i] + 2) {
                return false;
            }
        }
        return true;
    }));
    ::kill(pid, SIGINT);
    EXPECT_EQ(Finish(pid), 1) << Output().err;
    const auto lines = Report();
    ASSERT_EQ(lines.size(), 3u) << Output().err;
    for (const auto& r : lines) {
        EXPECT_EQ(r["result"], "failed") << r.dump();
        EXPECT_EQ(r["error"]["part"], "ui") << r.dump();
        EXPECT_EQ(r["error"]["code"], "stopped") << r.dump();
    }
    for (int i = 0; i < 3; ++i) {
        // The last block has index 199, so a smaller value means the write was cut short; "UWS"
        // then does not count as served.
        EXPECT_LT(LastBlock(*devices[i]), kBlocks - 1);
        EXPECT_EQ(devices[i]->Served("UWS"), 0);
    }
}

TEST_F(Station, AReportThatCannotBeWrittenIsAMistakeOnTheCommandLine) {
    // Cli rather than Start: the command has to end by itself with the usage error's code 2
    // instead of waiting for devices.
    const CliRun run = Cli("station --report no/such/dir/r.jsonl package.bin");
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("--report"), std::string::npos) << run.err;
}

} // namespace
