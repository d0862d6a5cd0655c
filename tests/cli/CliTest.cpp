// kendral-cli as a user runs it, against a virtual device of this process.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace devsim = kendral::devsim;

namespace {

// The port is given with /dev/ here and without it in the next test; both forms have to work. The
// expected line is made of DeviceWith's values: UI 7 as 007, DSP 12 as 012, GPS 345 and the stamp
// 20240630 as 2024/06/30.
TEST_F(CliTest, VersionsPrintsTheCurrentVersionGroup) {
    devsim::VirtualDevice device(DeviceWith(7, 7));
    const CliRun run = Cli("versions --port /dev/" + device.PortName());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Connection: Connected!\nModel: Sirra\n"
                       "Version(ui.dsp.gps,db): 007.012.345,2024/06/30\n");
}

TEST_F(CliTest, VersionsAsJson) {
    devsim::VirtualDevice device(DeviceWith(5, 101));
    const CliRun run = Cli("versions --json --port " + device.PortName());
    EXPECT_EQ(run.exitCode, 0);
    const auto top = nlohmann::json::parse(run.out);
    EXPECT_EQ(top["schema"], 1);
    EXPECT_EQ(top["error"], nullptr);
    // Ends the test on an empty list, because indexing a const JSON array out of range is
    // undefined.
    ASSERT_EQ(top["devices"].size(), 1u) << run.out;
    const auto& j = top["devices"][0];
    EXPECT_EQ(j["connection"], "Connected!");
    EXPECT_EQ(j["connected"], true);
    // A model code outside the table: shown as its number.
    EXPECT_EQ(j["model_text"], "5");
    EXPECT_EQ(j["model"], 5);
    EXPECT_EQ(j["ui_text"], "101.");
    EXPECT_EQ(j["ui"], 101);
    // DeviceWith sets the stamp 20240630 here as well, yet for this model the DB version is
    // expected as absent: dashes in the text and null as the number.
    EXPECT_EQ(j["db_text"], ",---");
    EXPECT_EQ(j["db"], nullptr);
    EXPECT_EQ(j["gps"], 345);
}

TEST_F(CliTest, ExtraPortsOfTheSettingsFileAreSearchedAndTheFileIsNotWritten) {
    devsim::VirtualDevice device(DeviceWith(9, 3));
    const std::string ini = dir_ + "/QuorinTessel(IL)Toolv00.ini";
    const std::string text = "[serial]\nextra ports=" + device.PortName() + "\n";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts.
    std::ofstream(ini) << text;
    // No --port is given and KENDRAL_PORT is unset, so the port's name comes from the settings
    // file.
    const CliRun run = Cli("versions");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Model: Sirra Israel"), std::string::npos) << run.out;
    std::ifstream in(ini);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), text);
}

TEST_F(CliTest, NoDeviceAndUsageErrorsHaveTheirExitCodes) {
    devsim::VirtualDevice device(DeviceWith(7, 7));
    device.Unplug();
    const CliRun run = Cli("versions --port " + device.PortName());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("Disconnected!"), std::string::npos);
    // Looking for a device must not create a settings file either.
    EXPECT_FALSE(fs::exists(dir_ + "/QuorinTessel(IL)Toolv00.ini"));

    EXPECT_EQ(Cli("").exitCode, 2);
    EXPECT_EQ(Cli("frobnicate").exitCode, 2);
    EXPECT_EQ(Cli("versions --port").exitCode, 2);
    // A name that leads out of /dev is a usage error (2), not a port without a device (1).
    EXPECT_EQ(Cli("versions --port ../etc/passwd").exitCode, 2);
    EXPECT_EQ(Cli("versions --bogus").exitCode, 2);
    EXPECT_EQ(Cli("--help").exitCode, 0);
    EXPECT_EQ(Cli("versions --help").exitCode, 0);
}

TEST_F(CliTest, PortsListsTheExtraPortLastAndOpenable) {
    devsim::VirtualDevice device(DeviceWith(7, 7));
    const CliRun run = Cli("ports --json --port " + device.PortName());
    EXPECT_EQ(run.exitCode, 0);
    const auto j = nlohmann::json::parse(run.out)["ports"];
    ASSERT_TRUE(j.is_array());
    ASSERT_FALSE(j.empty());
    // The list may begin with ports of the machine the test runs on, so only the last entry is
    // checked.
    EXPECT_EQ(j.back()["name"], device.PortName());
    EXPECT_EQ(j.back()["kind"], "pseudo-terminal");
    EXPECT_EQ(j.back()["can_open"], true);
    EXPECT_TRUE(j.back()["problem"].is_null());

    // A port that doesn't exist still gets an entry, with the reason it can't be opened and no
    // holder.
    const CliRun missing = Cli("ports --json --port pts/999999");
    const auto m = nlohmann::json::parse(missing.out)["ports"];
    EXPECT_EQ(m.back()["can_open"], false);
    EXPECT_EQ(m.back()["problem"], "no_such_port");
    EXPECT_NE(m.back()["problem_text"].get<std::string>().find("no such port"), std::string::npos);
    EXPECT_TRUE(m.back()["holder"].is_null());
}

// A port that another program has open is busy, and the program is named.
TEST_F(CliTest, PortsNamesTheProgramThatHoldsABusyPort) {
    devsim::VirtualDevice device(DeviceWith(7, 7));
    // The shell prints its pid and then becomes sleep by exec, which keeps the pid. The
    // redirection is opened before the exec, so a process named sleep already has the port open.
    // The 60 seconds limit how long it stays if the test ends early.
    const std::string cmd = "echo $$; exec sleep 60 < /dev/" + device.PortName();
    // The single quotes keep popen's own shell from expanding $$, which would print the wrong pid.
    FILE* holder = ::popen(("sh -c '" + cmd + "'").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    long pid = 0;
    ASSERT_EQ(std::fscanf(holder, "%ld", &pid), 1);
    // The shell has become "sleep" with the port open once the name shows.
    for (int i = 0; i < 500; ++i) {
        // Opened anew on each turn to get the current name. The loop gives up after about 5
        // seconds (500 times 10 ms), and the expectations below then decide.
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "sleep") {
            break;
        }
        ::usleep(10000);
    }

    // Both runs need the port held, so they come before the kill. Their results are checked after
    // it, so that a failed assertion can't leave the holder running.
    const CliRun run = Cli("ports --json --port " + device.PortName());
    const CliRun text = Cli("ports --port " + device.PortName());
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ::pclose(holder);

    const auto j = nlohmann::json::parse(run.out)["ports"];
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back()["can_open"], false);
    EXPECT_EQ(j.back()["problem"], "busy");
    EXPECT_EQ(j.back()["holder"]["pid"], pid);
    EXPECT_EQ(j.back()["holder"]["program"], "sleep");
    EXPECT_EQ(j.back()["holder"]["evidence"], "open");
    EXPECT_NE(text.out.find("busy: sleep (pid " + std::to_string(pid) + ") has the port open"),
              std::string::npos)
        << text.out;
}

} // namespace
