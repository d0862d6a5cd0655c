// What the console leaves behind it: a search that costs the version read nothing,
// however long the device waits for "SYN" after its probe is answered; a port with the
// line settings it had before; failure sentences that name the bytes that came.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace devsim = kendral::devsim;

namespace {

// Three runs of each command against devices that wait 0, 300 and 2000 ms longer than
// the line's turnaround for "SYN", each clean and with one fault on the first query:
// every one of them gets through. The version read has one retry, and the fault
// spends it; nothing before it may.
TEST_F(CliTest, TheSearchCostsTheVersionReadNothing) {
    WriteFile("package.bin", UiPackage(UiImage(2 * 512), 7, 12));
    devsim::VirtualDevice absent(DeviceWith(7, 7));
    absent.Unplug();
    const char* faults[] = {nullptr, "swv.answer:nak", "swv.answer:short", "swv.answer:silent"};
    for (const int wait : {0, 300, 2000}) {
        devsim::VirtualDevice::Options o = DeviceWith(7, 7);
        o.synWaitMs = wait;
        devsim::VirtualDevice device(o);
        const std::string port = device.PortName();
        // Two ports to search: the device's and one where nothing answers.
        SettingsWithExtraPorts({absent.PortName(), port});
        const struct {
            std::string args;
            bool download;
            bool all;
        } commands[] = {
            {"download --json -p " + port + " package.bin", true, false},
            {"download --json package.bin", true, false}, // the search
            {"versions --json -p " + port, false, false},
            {"download --json --all package.bin", true, true},
        };
        for (const auto& c : commands) {
            for (const char* fault : faults) {
                SCOPED_TRACE(c.args + ", wait " + std::to_string(wait) + ", fault " +
                             (fault ? fault : "none"));
                device.SetState(o.state);
                device.SetVersionOnWrite("ui", 12);
                device.ClearFaults();
                if (fault != nullptr) {
                    device.AddFault(fault);
                }
                const CliRun run = Cli(c.args);
                ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
                const auto j = nlohmann::json::parse(run.out);
                if (c.all) {
                    ASSERT_EQ(j["devices"].size(), 1u) << run.out;
                    EXPECT_EQ(j["completed"], true) << run.out;
                    EXPECT_EQ(j["devices"][0]["port"], port);
                } else if (c.download) {
                    EXPECT_EQ(j["completed"], true) << run.out;
                    EXPECT_EQ(j["devices"][0]["verified"], true) << run.out;
                    EXPECT_EQ(j["devices"][0]["port"], port);
                } else {
                    EXPECT_EQ(j["devices"][0]["connection"], "Connected!") << run.out;
                    EXPECT_EQ(j["devices"][0]["port"], port);
                }
                if (c.download) {
                    EXPECT_EQ(device.State().ui, 12);
                }
            }
        }
    }
}

// The rows of the table for the faces that watch: `watch` and `station`, each looking
// for the device on two ports (one where nothing answers), against the same devices and
// faults. The watch shows the device connected, and never missing nor disconnected; the
// station updates it.
struct WatchingRow {
    bool station;
    int waitMs;
    const char* fault; // on the first "SWV"; none when null
};

class WatchingFaces : public CliTest, public ::testing::WithParamInterface<WatchingRow> {};

TEST_P(WatchingFaces, MeetTheDevice) {
    const WatchingRow row = GetParam();
    WriteFile("package.bin", UiPackage(UiImage(2 * 512), 7, 12));
    devsim::VirtualDevice absent(DeviceWith(7, 7));
    absent.Unplug();
    devsim::VirtualDevice::Options o = DeviceWith(7, 7);
    o.synWaitMs = row.waitMs;
    if (row.fault != nullptr) {
        o.faults = {row.fault};
    }
    devsim::VirtualDevice device(o);
    device.SetVersionOnWrite("ui", 12);
    const std::string ports = " -p " + absent.PortName() + " -p " + device.PortName();
    if (!row.station) {
        const pid_t pid = Start("watch -q" + ports);
        const std::string connected = "  Connected!\n          Model: Sirra  "
                                      "Version(ui.dsp.gps,db): 007.012.345,2024/06/30\n";
        EXPECT_TRUE(WaitUntil([&] { return Count(Output().out, connected) == 1; }))
            << Output().out << Output().err;
        ::kill(pid, SIGINT);
        EXPECT_EQ(Finish(pid), 130);
        EXPECT_EQ(Count(Output().out, "Disconnected!"), 0) << Output().out;
        EXPECT_EQ(Count(Output().out, "Searching...."), 0) << Output().out;
        return;
    }
    const pid_t pid = Start("station --report report.jsonl package.bin" + ports);
    std::string report;
    EXPECT_TRUE(WaitUntil([&] {
        std::ifstream in(dir_ + "/report.jsonl");
        return static_cast<bool>(std::getline(in, report));
    })) << Output().err;
    ::kill(pid, SIGINT);
    EXPECT_EQ(Finish(pid), 0) << Output().err;
    ASSERT_FALSE(report.empty());
    const auto r = nlohmann::json::parse(report);
    EXPECT_EQ(r["port"], device.PortName());
    EXPECT_EQ(r["result"], "updated") << r.dump();
    EXPECT_EQ(device.State().ui, 12);
}

std::vector<WatchingRow> WatchingRows() {
    std::vector<WatchingRow> rows;
    for (const bool station : {false, true}) {
        for (const int wait : {0, 300, 2000}) {
            for (const char* fault : {static_cast<const char*>(nullptr), "swv.answer:nak",
                                      "swv.answer:short", "swv.answer:silent"}) {
                rows.push_back({station, wait, fault});
            }
        }
    }
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<WatchingRow>& info) {
    std::string fault = info.param.fault ? info.param.fault : "none";
    for (char& ch : fault) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return std::string(info.param.station ? "station" : "watch") + "_wait" +
           std::to_string(info.param.waitMs) + "_" + fault;
}

INSTANTIATE_TEST_SUITE_P(Table, WatchingFaces, ::testing::ValuesIn(WatchingRows()), RowName);

// A device the search heard that then never answers: the reason says it announced
// itself there, as the wire shows, not that nothing answered.
TEST_F(CliTest, TheReasonForADeviceHeardByTheSearchSaysItAnnouncedItself) {
    WriteFile("package.bin", UiPackage(UiImage(512), 7, 12));
    devsim::VirtualDevice absent(DeviceWith(7, 7));
    absent.Unplug();
    devsim::VirtualDevice::Options o = DeviceWith(7, 7);
    o.faults = {"syn:silent:*"};
    o.synWaitMs = 2000;
    devsim::VirtualDevice device(o);
    SettingsWithExtraPorts({absent.PortName(), device.PortName()});
    const CliRun run = Cli("download --json package.bin");
    EXPECT_EQ(run.exitCode, 1);
    const auto j = nlohmann::json::parse(run.out);
    bool named = false;
    for (const auto& r : j["no_answer"]) {
        if (r["name"] == device.PortName()) {
            named = true;
            EXPECT_NE(r["message"].get<std::string>().find("announced itself"), std::string::npos)
                << r;
        }
    }
    EXPECT_TRUE(named) << run.out;
}

// `stty -a` of the port, as another program finds it.
std::string Stty(const std::string& port) {
    std::string out;
    FILE* p = ::popen(("stty -a -F /dev/" + port + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return "popen failed";
    }
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
        out.append(buf, n);
    }
    ::pclose(p);
    return out;
}

// After every session, whatever its end, the port has the line settings it had before:
// the speed, raw mode, "min" and "clocal" of whoever set them.
TEST_F(CliTest, EverySessionLeavesThePortsLineSettingsAsItFoundThem) {
    WriteFile("package.bin", UiPackage(UiImage(2 * 512), 7, 12));
    devsim::VirtualDevice device(DeviceWith(7, 7));
    device.SetVersionOnWrite("ui", 12);
    const std::string port = device.PortName();
    const std::string before = Stty(port);
    ASSERT_NE(before.find("speed"), std::string::npos) << before;
    const struct {
        std::string args;
        const char* fault;
        int exitCode;
    } sessions[] = {
        {"versions -p " + port, nullptr, 0},
        {"download -p " + port + " package.bin", nullptr, 0},
        {"download -p " + port + " --recovery package.bin", "ui.block1:nak:5", 1},
        {"versions -p " + port, "syn:silent:*", 1},
    };
    for (const auto& s : sessions) {
        SCOPED_TRACE(s.args);
        device.ClearFaults();
        if (s.fault != nullptr) {
            device.AddFault(s.fault);
        }
        const CliRun run = Cli(s.args);
        EXPECT_EQ(run.exitCode, s.exitCode) << run.err;
        EXPECT_EQ(Stty(port), before);
    }
}

// A value whose echo never matches: the sentence and the JSON name every byte of the
// last echo, as it came.
TEST_F(CliTest, AFailureNamesTheBytesTheDeviceSent) {
    WriteFile("package.bin", UiPackage(UiImage(512), 7, 12));
    const struct {
        const char* fault;
        const char* sentence; // "%s": the answer
        const char* answer;   // "%02X": the image's block count (its count is 00 00 N 0)
    } cases[] = {
        {"ui.count:bytes=FFFFFDFF:*", "the count was refused 5 times (answer %s)", "FF FF FD FF"},
        {"ui.count:short=3:*", "the count was refused 5 times (answer %s)", "00 00 %02X"},
        {"ui.count:silent:*", "the count was not answered in time", nullptr},
        {"ui.answer:bytes=524541", "the answer to the write command was wrong (answer %s)",
         "52 45 41"},
        {"ui.block0:nak:5", "was refused 5 times (NAK)", nullptr}, // JSON: "15"
    };
    const auto format = [](const char* f, const std::string& arg) {
        char buf[160];
        std::snprintf(buf, sizeof buf, f, arg.c_str());
        return std::string(buf);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        devsim::VirtualDevice::Options o = DeviceWith(7, 7);
        o.faults = {c.fault};
        devsim::VirtualDevice device(o);
        const CliRun json = Cli("download --json -p " + device.PortName() + " package.bin");
        EXPECT_EQ(json.exitCode, 1);
        const auto j = nlohmann::json::parse(json.out)["devices"][0];
        std::string answer;
        if (c.answer != nullptr) {
            char buf[64];
            std::snprintf(buf, sizeof buf, c.answer, j["parts"][0]["units"].get<unsigned>());
            answer = buf;
            EXPECT_EQ(j["error"]["answer"], answer) << j["error"];
        } else if (std::string(c.fault).find("nak") != std::string::npos) {
            EXPECT_EQ(j["error"]["answer"], "15") << j["error"];
        } else {
            EXPECT_TRUE(j["error"]["answer"].is_null()) << j["error"];
        }

        device.ClearFaults();
        device.AddFault(c.fault);
        const CliRun text = Cli("download -p " + device.PortName() + " package.bin");
        EXPECT_EQ(text.exitCode, 1);
        const std::string sentence =
            c.answer != nullptr ? format(c.sentence, answer) : std::string(c.sentence);
        EXPECT_NE(text.err.find(sentence), std::string::npos) << text.err;
    }
}

// --log where the transfer log cannot be written: one warning, and the download goes on.
TEST_F(CliTest, LogThatCannotBeWrittenIsWarnedOnceAndTheDownloadGoesOn) {
    WriteFile("package.bin", UiPackage(UiImage(512), 7, 12));
    devsim::VirtualDevice device(DeviceWith(7, 7));
    device.SetVersionOnWrite("ui", 12);
    // A folder where the file would be: not even root can open it for writing.
    const std::string log = dir_ + "/test_log.txt";
    ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);
    const CliRun run = Cli("download --log -p " + device.PortName() + " package.bin");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Count(run.err, "the transfer log cannot be written"), 1) << run.err;
    EXPECT_NE(run.out.find("Download completed!"), std::string::npos) << run.out;
    ::rmdir(log.c_str());

    const CliRun fine = Cli("download --log --recovery -p " + device.PortName() + " package.bin");
    EXPECT_EQ(fine.exitCode, 0) << fine.err;
    EXPECT_EQ(Count(fine.err, "cannot be written"), 0) << fine.err;
}

} // namespace
