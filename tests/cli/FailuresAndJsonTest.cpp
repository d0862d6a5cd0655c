// What kendral-cli says when something goes wrong (one sentence with its reason), the
// ports it cannot use, and the one JSON object of each command.
#include "CliFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
namespace devsim = kendral::devsim;

namespace {

// The keys of a JSON object, sorted.
std::set<std::string> KeysOf(const nlohmann::json& j) {
    std::set<std::string> keys;
    for (const auto& [key, value] : j.items()) {
        keys.insert(key);
    }
    return keys;
}

std::string Joined(const std::set<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) {
        out += k + " ";
    }
    return out;
}

// Whether the device answered a probe: a tool that has not touched it leaves none.
bool Probed(const devsim::VirtualDevice& device) {
    for (const std::string& line : device.Transcript()) {
        if (line.find("probe answered") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A Sirra (model 7) with UI version 7.
class Failures : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        device = std::make_unique<devsim::VirtualDevice>(DeviceWith(7, 7));
        WriteFile("package.bin", UiPackage(UiImage(1024), 7, 12));
        WriteFile("israel.bin", UiPackage(UiImage(1024), 9, 12)); // a Sirra Israel's
    }
    std::string Port() const { return " -p " + device->PortName(); }
    std::unique_ptr<devsim::VirtualDevice> device;
};

TEST_F(Failures, AModelMismatchNamesBothModelsInTheSentenceAndTheJson) {
    const std::string sentence = "the package is for the Sirra Israel and the device is the "
                                 "Sirra: nothing was written; use a package made for the Sirra";
    const CliRun text = Cli("download israel.bin" + Port());
    EXPECT_EQ(text.exitCode, 1) << text.err;
    EXPECT_EQ(text.out, "Not correct model, Download failed !\n");
    EXPECT_NE(text.err.find("kendral-cli: " + sentence + ".\n"), std::string::npos) << text.err;

    const CliRun json = Cli("download --json israel.bin" + Port());
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["error"]["code"], "not_correct_model") << json.out;
    EXPECT_EQ(j["error"]["message"], sentence);
    ASSERT_EQ(j["devices"].size(), 1u) << json.out;
    const auto& d = j["devices"][0];
    EXPECT_EQ(d["end"], "not_correct_model");
    EXPECT_EQ(d["end_text"], "Not correct model, Download failed !");
    EXPECT_EQ(d["error"], j["error"]);
    EXPECT_EQ(d["model"], 7);
    EXPECT_EQ(d["model_text"], "Sirra");
    EXPECT_EQ(device->Served("UWS"), 0);

    // --all says the same of each device.
    const CliRun all = Cli("download --all israel.bin" + Port());
    EXPECT_EQ(all.exitCode, 1) << all.err;
    EXPECT_NE(all.err.find(sentence), std::string::npos) << all.err;
}

// A package that cannot be opened is named with the system's reason before any port is
// touched, by download (one device or all), inspect and kendral-pkg inspect alike,
// with the same exit code.
TEST_F(Failures, APackageThatCannotBeOpenedIsNamedWithItsReasonBeforeTheDeviceIsTouched) {
    fs::create_directory(dir_ + "/folder.bin");
    const struct {
        std::string file;
        std::string reason;
    } cases[] = {
        {"missing.bin", "No such file or directory"},
        {"folder.bin", "Is a directory"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string said = "cannot open the package " + c.file + ": " + c.reason;

        const CliRun download = Cli("download " + c.file + Port());
        EXPECT_EQ(download.exitCode, 2);
        EXPECT_EQ(download.err, "kendral-cli download: " + said + "; no device was touched.\n");
        EXPECT_EQ(download.out, "");

        const CliRun json = Cli("download --json " + c.file + Port());
        EXPECT_EQ(json.exitCode, 2);
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["error"]["code"], "package_unreadable");
        EXPECT_EQ(j["error"]["message"], said + "; no device was touched");
        EXPECT_TRUE(j["devices"].empty());

        const CliRun all = Cli("download --all " + c.file + Port());
        EXPECT_EQ(all.exitCode, 2);
        EXPECT_NE(all.err.find("kendral-cli download: " + said), std::string::npos) << all.err;

        const CliRun station = Cli("station " + c.file + Port());
        EXPECT_EQ(station.exitCode, 2);
        EXPECT_EQ(station.err, "kendral-cli station: " + said + "; no device was touched.\n");

        const CliRun inspect = Cli("inspect " + c.file);
        EXPECT_EQ(inspect.exitCode, download.exitCode);
        EXPECT_EQ(inspect.err, "kendral-cli inspect: " + said + ".\n");
        const auto i = nlohmann::json::parse(Cli("inspect --json " + c.file).out);
        EXPECT_EQ(i["error"]["code"], "package_unreadable");

        const CliRun pkg = Pkg("inspect " + c.file);
        EXPECT_EQ(pkg.exitCode, download.exitCode);
        EXPECT_EQ(pkg.err, "kendral-pkg: " + said + ".\n");
    }
    EXPECT_FALSE(Probed(*device));
    // ... which a version read would have done.
    EXPECT_EQ(Cli("versions" + Port()).exitCode, 0);
    EXPECT_TRUE(Probed(*device));
}

// A port named that does not exist is said by every command, in text and in JSON, also
// when another port answers.
TEST_F(Failures, ANamedPortThatDoesNotExistIsSaidByEveryCommand) {
    device->SetVersionOnWrite("ui", 12);
    const std::string ports = Port() + " -p pts/999999";
    const std::string note =
        "kendral-cli: no such port: /dev/pts/999999 does not exist; it is left out\n";
    const struct {
        std::string args;
        int exitCode;
    } cases[] = {
        {"versions", 0},
        {"versions --all", 0},
        {"download -n package.bin", 0},
        {"download package.bin", 0},
        {"download --all -n package.bin", 0},
        {"ports", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun text = Cli(c.args + ports);
        EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
        EXPECT_EQ(Count(text.err, note), 1) << text.err;
        const CliRun json = Cli(c.args + " --json" + ports);
        EXPECT_EQ(Count(json.err, note), 1) << json.err;
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["missing_ports"], nlohmann::json::array({"pts/999999"})) << json.out;
    }
    // Named alone, it is said once, and gets no port line as though it were there.
    for (const std::string args : {"versions", "download package.bin"}) {
        SCOPED_TRACE(args);
        const CliRun alone = Cli(args + " -p pts/999999");
        EXPECT_EQ(alone.exitCode, 1) << alone.err;
        EXPECT_EQ(Count(alone.err, note), 1) << alone.err;
        EXPECT_EQ(alone.err.find("kendral-cli: port pts/999999"), std::string::npos) << alone.err;
    }
}

// The commands that watch take a port named that does not exist yet once it appears:
// they say so, and go on with the ports that exist.
TEST_F(Failures, ACommandThatWatchesSaysItWaitsForANamedPortThatDoesNotExist) {
    device->SetVersionOnWrite("ui", 12);
    const std::string note =
        "kendral-cli: no such port: /dev/pts/999999 does not exist yet; it is watched for\n";
    const struct {
        std::string args;
        std::string dealt; // on standard output or error once the device was dealt with
        int exitCode;
    } cases[] = {
        {"watch", "Connected!", 130},
        {"station package.bin", "Sirra  done", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const pid_t pid = Start(c.args + " -p pts/999999" + Port());
        EXPECT_TRUE(WaitUntil([&] {
            const CliRun run = Output();
            return (run.out + run.err).find(c.dealt) != std::string::npos;
        })) << Output().err;
        ::kill(pid, SIGINT);
        EXPECT_EQ(Finish(pid), c.exitCode) << Output().err;
        EXPECT_EQ(Count(Output().err, note), 1) << Output().err;
    }
}

// Two devices answer and none is named: versions refuses as download does.
TEST_F(Failures, VersionsAndDownloadAgreeWhenTwoDevicesAnswer) {
    devsim::VirtualDevice other(DeviceWith(9, 3));
    SettingsWithExtraPorts({device->PortName(), other.PortName()});
    for (const std::string command : {"versions", "download -n package.bin"}) {
        SCOPED_TRACE(command);
        const CliRun text = Cli(command);
        EXPECT_EQ(text.exitCode, 3) << text.err;
        EXPECT_EQ(text.out, "");
        EXPECT_NE(text.err.find("the device answered on more than one port"), std::string::npos)
            << text.err;
        for (const std::string& port : {device->PortName(), other.PortName()}) {
            EXPECT_NE(text.err.find("  " + port + " (pseudo-terminal)"), std::string::npos)
                << text.err;
        }
        const auto j = nlohmann::json::parse(Cli(command + " --json").out);
        EXPECT_EQ(j["error"]["code"], "several_devices");
        ASSERT_EQ(j["answered"].size(), 2u);
        EXPECT_EQ(j["answered"][1]["name"], other.PortName());
        EXPECT_TRUE(j["devices"].empty());
    }
    EXPECT_EQ(Cli("versions -p " + other.PortName()).exitCode, 0);
}

// Every case of a command prints an object with the same keys, schema 1; a device's
// result has the same keys however its run ended.
TEST_F(Failures, EachCommandsJsonHasTheSameKeysInEveryCase) {
    devsim::VirtualDevice silent(DeviceWith(7, 7));
    silent.Unplug();
    devsim::VirtualDevice other(DeviceWith(9, 3));
    WriteText("garbage.bin", "not a package at all");
    const std::string two = " -p " + device->PortName() + " -p " + other.PortName();
    const std::string none = " -p " + silent.PortName();
    const struct {
        std::string command;
        std::vector<std::string> args;
    } commands[] = {
        {"versions", {Port(), none, two, "--all" + two}},
        {"download",
         {"-n package.bin" + Port(), "package.bin" + Port(), "israel.bin" + Port(),
          "package.bin" + two, "missing.bin" + Port(), "package.bin" + none,
          "--all -n package.bin" + two}},
        {"inspect", {"package.bin", "garbage.bin", "missing.bin"}},
        {"ports", {Port(), " -p pts/999999"}},
    };
    std::set<std::string> deviceKeys;
    for (const auto& c : commands) {
        std::set<std::string> keys;
        for (const std::string& args : c.args) {
            SCOPED_TRACE(c.command + " " + args);
            const CliRun run = Cli(c.command + " --json " + args);
            const auto j = nlohmann::json::parse(run.out);
            EXPECT_EQ(j["schema"], 1);
            EXPECT_EQ(j["command"], c.command);
            if (keys.empty()) {
                keys = KeysOf(j);
            }
            EXPECT_EQ(Joined(KeysOf(j)), Joined(keys));
            // The error: null on success, else a fixed code and one sentence.
            EXPECT_EQ(j["error"].is_null(), run.exitCode == 0) << run.out;
            if (!j["error"].is_null()) {
                EXPECT_NE(j["error"]["code"].get<std::string>(), "");
                EXPECT_EQ(j["error"]["code"].get<std::string>().find(' '), std::string::npos);
                EXPECT_NE(j["error"]["message"].get<std::string>(), "");
            }
            for (const auto& d : j.value("devices", nlohmann::json::array())) {
                if (c.command != "download") {
                    continue;
                }
                if (deviceKeys.empty()) {
                    deviceKeys = KeysOf(d);
                }
                EXPECT_EQ(Joined(KeysOf(d)), Joined(deviceKeys));
            }
        }
    }
}

// Versions are numbers beside the text the window shows; ends and reasons are codes,
// the window's text verbatim beside the end.
TEST_F(Failures, VersionsAreNumbersBesideTheirTextAndEndsAreCodes) {
    const auto v = nlohmann::json::parse(Cli("versions --json" + Port()).out);
    ASSERT_EQ(v["devices"].size(), 1u);
    const auto& d = v["devices"][0];
    EXPECT_EQ(d["model"], 7);
    EXPECT_EQ(d["model_text"], "Sirra");
    EXPECT_EQ(d["ui"], 7);
    EXPECT_EQ(d["ui_text"], "007.");
    EXPECT_EQ(d["gps"], 345);
    EXPECT_EQ(d["db"], 20240630);
    EXPECT_EQ(d["db_text"], ",2024/06/30");

    // A part's texts are the window's, as versions gives them; a dry run has an end of
    // its own (it downloaded nothing).
    const auto plan = nlohmann::json::parse(Cli("download -n --json package.bin" + Port()).out);
    const auto& ui = plan["devices"][0]["parts"][0];
    EXPECT_EQ(ui["device"], 7);
    EXPECT_EQ(ui["device_text"], d["ui_text"]);
    EXPECT_EQ(ui["device_text"], "007.");
    EXPECT_EQ(ui["package"], 12);
    EXPECT_EQ(ui["package_text"], "012.");
    EXPECT_EQ(plan["devices"][0]["end"], "decided");
    EXPECT_EQ(plan["devices"][0]["end_text"], "Dry run: every part decided, nothing was written.");

    // A run that breaks off: the window's spaced-out message as it is, beside its code.
    device->AddFault("ui.block1:nak:5");
    const auto failed = nlohmann::json::parse(Cli("download --json package.bin" + Port()).out);
    const auto& f = failed["devices"][0];
    EXPECT_EQ(f["end"], "failed");
    EXPECT_EQ(f["end_text"].get<std::string>().rfind(" D O W N L O A D  F A I L E D", 0), 0u);
    EXPECT_NE(f["end_text"].get<std::string>().find("\r\n"), std::string::npos);
    EXPECT_EQ(f["error"]["code"], "refused");
    EXPECT_EQ(f["error"]["answer"], "15");
    EXPECT_EQ(f["error"]["step"], "block");
}

TEST_F(CliTest, CommandLineErrorsUnderJsonAreJsonObjects) {
    const struct {
        std::string args;
        std::string env;
        nlohmann::json command;
    } cases[] = {
        {"versions --json --bogus", "", "versions"},
        {"download --json", "", "download"},
        {"inspect -j", "", "inspect"},
        {"--json frobnicate", "", nullptr},
        {"versions --json", "KENDRAL_PORT=../x", "versions"},
        {"ports -j", "KENDRAL_PORT=../x", "ports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.env);
        const CliRun run = Cli(c.args, c.env);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err, "");
        const auto j = nlohmann::json::parse(run.out);
        EXPECT_EQ(j["schema"], 1);
        EXPECT_EQ(j["command"], c.command);
        EXPECT_EQ(j["error"]["code"], "usage");
        EXPECT_NE(j["error"]["message"].get<std::string>(), "");
        EXPECT_NE(run.err.find(j["error"]["message"].get<std::string>()), std::string::npos)
            << run.err;
    }
    // Without --json the parser's line alone.
    EXPECT_EQ(Cli("versions --bogus").out, "");
}

} // namespace
