// A wire trace played back by the virtual device: the download's outcome as recorded,
// the outcome a changed device byte causes, the report of a tool that departs from the
// record, and traces that cannot be replayed. The runs are those of kendral-cli's
// download (DownloadOn, with the JSON it prints) on the line in virtual time; one run
// of the programs over pseudo-terminals at the end.
#include "CliFixture.h"
#include "VirtualLink.h"
#include "cli/DeviceDownload.h"
#include "cli/OutcomeReport.h"
#include "device/DeviceQueries.h"
#include "serial/TraceFile.h"
#include "serial/TracingLink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace devsim = kendral::devsim;
namespace cli = kendral::cli;

namespace {

namespace dl = kendral::download;

// A device of model 9 with a GPS DB of the package's kind: the UI image and the DB
// are written.
devsim::VirtualDeviceOptions Device(std::vector<std::string> faults = {}) {
    devsim::VirtualDeviceOptions o = DeviceWith(9, 11);
    o.faults = std::move(faults);
    return o;
}

// The package; `uiChange` and `dbChange` change one byte of the UI image's second block
// and of the DB's second packet.
std::vector<std::uint8_t> Package(std::uint8_t uiChange = 0, std::uint8_t dbChange = 0) {
    PackageParts parts;
    ImagePart ui;
    ui.data = UiImage(4 * 512 - 20);
    ui.data[600] ^= uiChange;
    ui.version = 12;
    ui.model = 9;
    parts.ui = ui;
    GpsDbPart db;
    db.data = UiImage(3 * 128);
    db.data[200] ^= dbChange;
    db.kind = 2;
    db.stamp = 20250301;
    parts.gpsDb = db;
    const BuildResult r = BuildImagePackage(parts);
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

// Calls a hook on each of the engine's events, with the device at hand.
struct Hook : dl::DownloadEvents {
    std::function<void(const dl::Event&)> on;
    void OnEvent(const dl::Event& e) override {
        if (on) {
            on(e);
        }
    }
};

struct Outcome {
    nlohmann::json json;            // as kendral-cli download --json prints the device
    std::string trace;              // recorded runs
    std::vector<std::uint8_t> sent; // every byte the tool sent
    std::vector<std::string> transcript;
    std::vector<std::uint8_t> storedUi, storedDb;
    std::vector<std::string> reports; // a replay's divergence reports
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += l + "\n";
    }
    return out;
}

class Replay : public CliTest {
  protected:
    // The download of `package` on the line in virtual time, recorded with a wire
    // trace when `record`. `unplugAfter`: the device is unplugged once that UI block
    // has been acknowledged. `then` runs on the line after the download.
    Outcome Download(devsim::VirtualDeviceOptions device, const std::string& package, bool record,
                     int unplugAfter = -1,
                     const std::function<void(kendral::SerialLink&)>& then = {}) {
        Outcome run;
        devsim::VirtualLink link;
        device.onReplayReport = [&run](const std::string& r) { run.reports.push_back(r); };
        devsim::DeviceControl& dev = link.AddDevice(device);
        std::ostringstream traceText;
        std::optional<kendral::TracingLink> tracing;
        kendral::SerialLink* line = &link;
        if (record) {
            tracing.emplace(link, traceText);
            tracing->Begin("test download");
            line = &*tracing;
        }
        Hook hook;
        hook.on = [&](const dl::Event& e) {
            if (unplugAfter >= 0 && e.part == dl::Part::kUi && e.step == dl::Step::kUnitAcked &&
                e.index == static_cast<std::uint32_t>(unplugAfter)) {
                dev.Unplug();
            }
        };
        cli::RunChoices choices;
        choices.file = dir_ + "/" + package;
        const cli::DeviceDownload d = cli::DownloadOn(*line, choices, hook, {}, nullptr);
        run.json = cli::DeviceJson(d, false);
        if (then) {
            then(*line);
        }
        tracing.reset(); // writes the line it held back
        run.trace = traceText.str();
        run.sent = link.Written(dev.PortName());
        run.transcript = dev.Transcript();
        run.storedUi = dev.Stored("ui");
        run.storedDb = dev.Stored("db");
        return run;
    }

    Outcome Play(const std::string& trace, const std::string& package, bool loose = false,
                 const std::function<void(kendral::SerialLink&)>& then = {}) {
        devsim::VirtualDeviceOptions o;
        o.replayTrace = trace;
        o.replayLoose = loose;
        return Download(o, package, false, -1, then);
    }

    void SetUp() override {
        CliTest::SetUp();
        WriteFile("package.bin", Package());
        WriteFile("changed.bin", Package(0x01));
        WriteFile("changed-db.bin", Package(0, 0x01));
    }
};

// Every byte the tool sent, as the trace records it.
std::vector<std::uint8_t> SentInTrace(const std::string& trace) {
    std::istringstream in(trace);
    std::vector<kendral::TraceEvent> events;
    std::string error;
    EXPECT_TRUE(kendral::ReadTrace(in, events, error)) << error;
    std::vector<std::uint8_t> sent;
    for (const kendral::TraceEvent& e : events) {
        if (e.kind == kendral::TraceEvent::Kind::kTx) {
            sent.insert(sent.end(), e.bytes.begin(), e.bytes.end());
        }
    }
    return sent;
}

struct FaultCase {
    const char* name;
    std::vector<std::string> faults;
    int unplugAfter; // -1: not unplugged
    // Where the recorded run broke off (part, step, reason), empty when it completed.
    std::vector<std::string> broke;
};

class ReplayOfAFault : public Replay, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReplayOfAFault, EndsAsTheRecordedRunDidAndTheToolSendsTheSameBytes) {
    const FaultCase& c = GetParam();
    const Outcome recorded = Download(Device(c.faults), "package.bin", true, c.unplugAfter);
    // The fault took effect as intended.
    if (c.broke.empty()) {
        ASSERT_EQ(recorded.json["end"], "completed") << recorded.json.dump(2);
    } else {
        const nlohmann::json& e = recorded.json["error"];
        ASSERT_EQ((std::vector<std::string>{e["part"], e["step"], e["code"]}), c.broke)
            << recorded.json.dump(2);
    }

    const Outcome replayed = Play(recorded.trace, "package.bin");
    // The same JSON: "end", "error", each part's result, the messages, the versions
    // read back.
    EXPECT_EQ(replayed.json, recorded.json) << replayed.json.dump(2) << "\n"
                                            << recorded.json.dump(2) << Joined(replayed.transcript);
    EXPECT_EQ(replayed.json["end"], recorded.json["end"]);
    EXPECT_EQ(replayed.json["error"], recorded.json["error"]);
    EXPECT_TRUE(replayed.reports.empty()) << Joined(replayed.reports) << recorded.trace;
    // The same bytes, so the device has stored the same: what it stored in the record is
    // among them.
    EXPECT_EQ(replayed.sent, recorded.sent);
    EXPECT_EQ(SentInTrace(recorded.trace), recorded.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplayOfAFault,
    ::testing::Values(
        FaultCase{"BlockRefusedFiveTimes", {"ui.block1:nak:5"}, -1, {"ui", "block", "refused"}},
        FaultCase{"EraseAckLost", {"db.erase:silent"}, -1, {"db", "erase", "silent"}},
        FaultCase{"CountEchoLate", {"ui.count:late:*"}, -1, {"ui", "ready_byte", "wrong_answer"}},
        FaultCase{"UnplugMidImage", {}, 1, {"ui", "block_number", "silent"}},
        // Read again, the version read goes on and the download completes.
        FaultCase{"VersionReadWithAShortReply", {"vsf.data:short=1"}, -1, {}},
        FaultCase{"FinalEndRefused", {"ui.end:nak"}, -1, {"ui", "end", "wrong_answer"}},
        FaultCase{"DbPacketWrongAnswer", {"db.packet1:wrong:*"}, -1, {"db", "block", "refused"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(Replay, ACompletedRunReplaysToTheSameVersionsAndTheSameStoredBytes) {
    devsim::VirtualDeviceOptions o = Device();
    const Outcome recorded = Download(o, "package.bin", true);
    ASSERT_EQ(recorded.json["completed"], true) << recorded.json.dump(2);
    ASSERT_FALSE(recorded.storedUi.empty());
    const Outcome replayed = Play(recorded.trace, "package.bin");
    EXPECT_EQ(replayed.json, recorded.json);
    EXPECT_EQ(replayed.sent, recorded.sent);
    EXPECT_TRUE(replayed.reports.empty()) << Joined(replayed.reports);
}

// The ACK to the final "END" of the UI image, changed to NAK in the record: the tool
// meets a device that refuses the "END", as the fault rule ui.end:nak makes it.
TEST_F(Replay, OneChangedDeviceByteLeadsToTheOutcomeThatByteCauses) {
    const Outcome recorded = Download(Device(), "package.bin", true);
    ASSERT_EQ(recorded.json["completed"], true);
    std::vector<std::string> lines;
    std::istringstream in(recorded.trace);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    // The first "END" the tool sends after "UWS" closes the UI image; the device's
    // next line answers it.
    std::size_t end = 0;
    while (end < lines.size() && lines[end].find("tx 55 57 53 \"UWS\"") == std::string::npos) {
        ++end;
    }
    while (end < lines.size() && lines[end].find("tx 45 4E 44 \"END\"") == std::string::npos) {
        ++end;
    }
    std::size_t ack = end + 1;
    while (ack < lines.size() && lines[ack].find(" rx ") == std::string::npos) {
        ++ack;
    }
    ASSERT_LT(ack, lines.size()) << recorded.trace;
    ASSERT_EQ(lines[ack].substr(lines[ack].size() - 6), " rx 06") << lines[ack];
    lines[ack].replace(lines[ack].size() - 2, 2, "15");
    std::string changed;
    for (const std::string& l : lines) {
        changed += l + "\n";
    }

    const Outcome replayed = Play(changed, "package.bin");
    const Outcome refused = Download(Device({"ui.end:nak"}), "package.bin", false);
    ASSERT_EQ(refused.json["completed"], false);
    EXPECT_EQ(replayed.json["end"], refused.json["end"]);
    EXPECT_EQ(replayed.json["error"], refused.json["error"]) << Joined(replayed.transcript);
    EXPECT_EQ(replayed.json["parts"], refused.json["parts"]);
    EXPECT_EQ(replayed.json["error"]["answer"], refused.json["error"]["answer"]);
}

// The package changed by one byte in its second block: the replay names the byte's
// offset in what the tool sent, the step, what the record has and what came.
TEST_F(Replay, AToolThatDepartsFromTheRecordGetsTheDivergenceWithItsOffset) {
    const Outcome recorded = Download(Device(), "package.bin", true);
    ASSERT_EQ(recorded.json["completed"], true);
    const Outcome departed = Play(recorded.trace, "changed.bin");

    std::size_t offset = 0;
    while (offset < recorded.sent.size() && offset < departed.sent.size() &&
           recorded.sent[offset] == departed.sent[offset]) {
        ++offset;
    }
    ASSERT_LT(offset, departed.sent.size());
    ASSERT_EQ(departed.reports.size(), 1u) << Joined(departed.reports);
    const std::string& report = departed.reports.front();
    char expected[64];
    std::snprintf(expected, sizeof expected, "expected %02X, came %02X", recorded.sent[offset],
                  departed.sent[offset]);
    EXPECT_NE(report.find("at byte " + std::to_string(offset) + " of what it sent"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(expected), std::string::npos) << report;
    EXPECT_NE(report.find("after \"UWS\""), std::string::npos) << report;
    EXPECT_NE(report.find("the device goes silent"), std::string::npos) << report;
    EXPECT_NE(Joined(departed.transcript).find(report), std::string::npos);
    // The tool met a silent device in the second block.
    EXPECT_EQ(departed.json["completed"], false);
    EXPECT_EQ(departed.json["error"]["part"], "ui");
    EXPECT_EQ(departed.json["error"]["index"], 1);
    EXPECT_EQ(departed.json["error"]["step"], "block");
    EXPECT_EQ(departed.json["error"]["code"], "silent");
}

// Strict, the device stays silent after the divergence; loose, it waits for the tool's
// next search for it and serves the dialogue of the record that follows (here, after
// a change in the GPS DB, the version read that followed the DB).
TEST_F(Replay, LooseTheDeviceMatchesTheToolsNextDialogueAgain) {
    const Outcome recorded = Download(Device(), "package.bin", true);
    ASSERT_EQ(recorded.json["completed"], true);
    for (const bool loose : {false, true}) {
        bool read = false;
        const Outcome departed =
            Play(recorded.trace, "changed-db.bin", loose, [&](kendral::SerialLink& line) {
                read = kendral::device::ReadDeviceVersions(line).connected;
            });
        EXPECT_EQ(departed.json["completed"], false);
        ASSERT_FALSE(departed.reports.empty());
        EXPECT_EQ(read, loose) << Joined(departed.transcript);
        EXPECT_NE(departed.reports.front().find(loose ? "waits for the tool's next search"
                                                      : "goes silent"),
                  std::string::npos)
            << departed.reports.front();
    }
}

struct BadTrace {
    const char* name;
    std::string text;
    const char* says;
};

class UnplayableTrace : public Replay, public ::testing::WithParamInterface<BadTrace> {};

TEST_P(UnplayableTrace, IsRefusedWithASentence) {
    devsim::VirtualLink link;
    devsim::VirtualDeviceOptions o;
    o.replayTrace = GetParam().text;
    try {
        link.AddDevice(o);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Traces, UnplayableTrace,
    ::testing::Values(
        BadTrace{"BeforeTheFormatHadAVersion",
                 "     0.000 trace of kendral-cli 1.3.0 download package.bin: tx = sent to the "
                 "device, rx = received from it\n     0.100 open pts/4 at 4800 baud\n",
                 "from before its format had a version"},
        BadTrace{"AnotherVersion", "     0.000 kendral-wire-trace 2 kendral-cli 9.0 download\n",
                 "format kendral-wire-trace 2; this version reads format 1"},
        BadTrace{"Empty", "", "the trace is empty"},
        BadTrace{"NotATrace", "hello\n", "names no format"},
        BadTrace{"NoStamp", "     0.000 kendral-wire-trace 1 x\nrx FD\n", "line 2 of the trace"},
        BadTrace{"NoBytes", "     0.000 kendral-wire-trace 1 x\n     0.001 rx zz\n",
                 "line 2 of the trace has no bytes"},
        BadTrace{"CountThatDoesNotMatch",
                 "     0.000 kendral-wire-trace 1 x\n     0.001 rx 01 02 (10 bytes)\n", "line 2"},
        BadTrace{"NoSpeed",
                 "     0.000 kendral-wire-trace 1 x\n     0.001 open pts/4 at fast baud\n",
                 "has no line speed"}),
    [](const ::testing::TestParamInfo<BadTrace>& info) { return std::string(info.param.name); });

// Whatever the lines, reading never crashes or hangs, and a trace that is read replays
// without either.
TEST_F(Replay, GarbledTracesAreReadOrRefusedNeverCrashOrHang) {
    const Outcome recorded = Download(Device(), "package.bin", true);
    std::uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 200; ++round) {
        std::string text = recorded.trace.substr(0, 4000);
        for (int k = 0; k < 6; ++k) {
            text[next() % text.size()] = static_cast<char>(next() & 0xFF);
        }
        std::istringstream in(text);
        std::vector<kendral::TraceEvent> events;
        std::string error;
        if (!kendral::ReadTrace(in, events, error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        if (round % 20 == 0) {
            devsim::VirtualLink link;
            devsim::VirtualDeviceOptions o;
            o.replayTrace = text;
            o.replayLoose = round % 40 == 0;
            link.AddDevice(o);
            (void)kendral::device::ReadDeviceVersions(link);
        }
    }
}

// The programs: a download recorded by kendral-cli --trace with a device that refuses
// a block five times, replayed by kendral-devsim --replay, ends as it did; the replay
// of the changed package reports the divergence on standard error; an old trace is a
// mistake on the command line.
TEST_F(CliTest, KendralDevsimReplaysATraceOfKendralCli) {
    WriteFile("package.bin", Package());
    WriteFile("changed.bin", Package(0x01));
    devsim::VirtualDevice::Options o = Device({"ui.block1:nak:5"});
    devsim::VirtualDevice device(o);
    const CliRun recorded =
        Cli("download --json package.bin --trace recorded.txt --port " + device.PortName());
    ASSERT_EQ(recorded.exitCode, 1) << recorded.err;
    const auto was = nlohmann::json::parse(recorded.out);
    ASSERT_EQ(was["error"]["code"], "refused") << recorded.out;

    const std::string devsim = std::string(KENDRAL_BINARY_DIR) + "/tools/devsim/kendral-devsim";

    // kendral-devsim in the background: its port on the first line of its output.
    const std::string out = dir_ + "/devsim.out", err = dir_ + "/devsim.err";
    const auto start = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {devsim, "--replay", dir_ + "/recorded.txt"});
        // The port is read from the new device's output alone: the last one's port, gone
        // with it, must not be read before the child has emptied the file.
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    };
    const auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const auto portOf = [&] {
        std::string port;
        EXPECT_TRUE(WaitUntil([&] {
            port = read(out);
            return port.find('\n') != std::string::npos;
        }));
        return port.substr(0, port.find('\n'));
    };
    const auto stop = [](pid_t pid) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    };

    pid_t pid = start({});
    std::string port = portOf();
    const CliRun replayed = Cli("download --json package.bin --port " + port);
    stop(pid);
    EXPECT_EQ(replayed.exitCode, 1) << replayed.err << read(err);
    const auto now = nlohmann::json::parse(replayed.out);
    EXPECT_EQ(now["devices"][0]["end"], was["devices"][0]["end"]);
    EXPECT_EQ(now["error"], was["error"]) << read(err);
    EXPECT_EQ(read(err), "");

    pid = start({"--log", dir_ + "/devsim.log"});
    port = portOf();
    const CliRun departed = Cli("download --json changed.bin --port " + port);
    stop(pid);
    EXPECT_EQ(departed.exitCode, 1);
    const std::string report = read(err);
    static const std::regex divergence(
        R"(kendral-devsim: replay: the tool departs from the trace at byte \d+ of what it sent \(line \d+ of the trace, after "UWS", \d+ bytes on\): expected [0-9A-F]{2}, came [0-9A-F]{2}; the device goes silent\n)");
    EXPECT_TRUE(std::regex_match(report, divergence)) << report;
    EXPECT_NE(read(dir_ + "/devsim.log").find(report.substr(16, 60)), std::string::npos);

    WriteText("old.txt", "     0.000 trace of kendral-cli 1.3.0 versions: tx = sent to the device, "
                         "rx = received from it\n");
    const std::string cmd = devsim + " --replay " + dir_ + "/old.txt 2>&1 </dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string said;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) {
        said += buf;
    }
    const int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;
    EXPECT_NE(said.find("old.txt: the trace is from before its format had a version"),
              std::string::npos)
        << said;
}

} // namespace
