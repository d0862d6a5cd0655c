// Bad input is named for what it is, with the system's reason where it has one.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace {

// /dev/null is held open by some program nearly always (here by the test itself): it is
// still no serial port, not a busy one.
TEST_F(CliTest, ANodeThatIsNoTerminalIsNotASerialPortEvenWhenHeld) {
    const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const CliRun text = Cli("versions -p /dev/null");
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.err.find("/dev/null is not a serial port"), std::string::npos) << text.err;
    EXPECT_EQ(text.err.find("busy"), std::string::npos) << text.err;

    const CliRun json = Cli("versions --json -p /dev/null");
    const auto j = nlohmann::json::parse(json.out);
    ASSERT_EQ(j["no_answer"].size(), 1u) << json.out;
    EXPECT_EQ(j["no_answer"][0]["reason"], "not_a_serial_port");
    const auto ports = nlohmann::json::parse(Cli("ports --json -p /dev/null").out)["ports"];
    EXPECT_EQ(ports.back()["problem"], "not_a_serial_port");
    ::close(held);
}

class BadKendralPort : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadKendralPort, IsAMistakeOnTheCommandLine) {
    const std::string env = std::string("KENDRAL_PORT='") + GetParam() + "'";
    for (const char* command : {"versions", "ports", "watch"}) {
        // (watch runs until stopped once it has started: its end is waited for within a
        // bound.)
        const bool json = std::string(command) != "watch";
        CliRun run;
        if (json) {
            run = Cli(std::string(command) + " --json", env);
        } else {
            const int code = Finish(Start(command, env));
            run = Output();
            run.exitCode = code;
        }
        EXPECT_EQ(run.exitCode, 2) << command << ": " << run.err;
        EXPECT_NE(run.err.find("KENDRAL_PORT"), std::string::npos) << run.err;
        if (json) {
            const auto j = nlohmann::json::parse(run.out);
            EXPECT_EQ(j["error"]["code"], "usage") << run.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, BadKendralPort, ::testing::Values(",,,", " , ", "../etc/passwd"));

TEST_F(CliTest, AReplayTraceThatCannotBeReadIsNamedWithTheSystemsReason) {
    const CliRun missing = Devsim("--replay " + dir_ + "/nonexist");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(
        missing.err.find("cannot read the trace " + dir_ + "/nonexist: No such file or directory"),
        std::string::npos)
        << missing.err;
    const CliRun folder = Devsim("--replay " + dir_);
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_NE(folder.err.find(": Is a directory"), std::string::npos) << folder.err;
}

} // namespace

namespace {

// "help" is a command of its own, and takes -h/--help as every command does.
TEST_F(CliTest, HelpAnswersHelpWithTheProgramsHelp) {
    const CliRun overview = Cli("--help");
    for (const char* args : {"help --help", "help -h", "help"}) {
        const CliRun run = Cli(args);
        EXPECT_EQ(run.exitCode, 0) << args << ": " << run.err;
        EXPECT_EQ(run.out, overview.out) << args;
    }
    EXPECT_EQ(Cli("help --bogus").exitCode, 2);
}

} // namespace
