// Which port kendral-cli talks to: --port and KENDRAL_PORT name it exactly; without
// them the search of the window. What it says about the port, and why no device
// answered.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace devsim = kendral::devsim;

namespace {

// The line of a per-port list ("  NAME  reason") that names this port.
std::string LineOf(const std::string& text, const std::string& port) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  " + port + " ", 0) == 0) {
            return line;
        }
    }
    return {};
}

TEST_F(CliTest, PortAndKendralPortSelectExactlyTheNamedPort) {
    devsim::VirtualDevice a(DeviceWith(7, 7)); // Sirra
    devsim::VirtualDevice b(DeviceWith(9, 3)); // Sirra Israel
    const std::string pa = a.PortName();
    const std::string pb = b.PortName();
    // The settings file names a first: a search finds it before b.
    SettingsWithExtraPorts({pa, pb});
    const struct {
        std::string args;
        std::string env;
        std::string port;
    } cases[] = {
        {"", "", ""}, // both answer a search: none is read at random
        {"-p " + pa + " -p " + pb, "", ""},
        {"--port " + pb, "", pb},
        {"-p /dev/" + pb, "", pb},
        {"--port=" + pb, "", pb},
        {"", "KENDRAL_PORT=" + pb, pb},
        {"", "KENDRAL_PORT=pts/999999,," + pb, pb}, // tried in order
        {"-p " + pa, "KENDRAL_PORT=" + pb, pa},     // --port wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.env);
        const CliRun run = Cli("versions --json " + c.args, c.env);
        if (c.port.empty()) {
            EXPECT_EQ(run.exitCode, 3) << run.err;
            EXPECT_EQ(nlohmann::json::parse(run.out)["answered"].size(), 2u) << run.out;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto j = nlohmann::json::parse(run.out)["devices"][0];
        EXPECT_EQ(j["port"], c.port);
        EXPECT_EQ(j["model_text"], c.port == pa ? "Sirra" : "Sirra Israel");
        EXPECT_NE(run.err.find("port " + c.port + " (pseudo-terminal)"), std::string::npos)
            << run.err;
    }
    const CliRun bad = Cli("versions", "KENDRAL_PORT=../x");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("KENDRAL_PORT"), std::string::npos) << bad.err;
}

TEST_F(CliTest, WhenNoDeviceAnswersEachPortSaysWhy) {
    devsim::VirtualDevice silent(DeviceWith(7, 7));
    silent.Unplug();
    devsim::VirtualDevice held(DeviceWith(7, 7));
    // Another program holds this one.
    const int fd = ::open(("/dev/" + held.PortName()).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string ports = " -p pts/999999 -p " + silent.PortName() + " -p " + held.PortName();

    const CliRun text = Cli("versions" + ports);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("Connection: Disconnected!"), std::string::npos);
    EXPECT_NE(LineOf(text.err, silent.PortName()).find("nothing answered"), std::string::npos)
        << text.err;
    EXPECT_NE(LineOf(text.err, held.PortName()).find("busy"), std::string::npos) << text.err;

    const CliRun json = Cli("versions --json" + ports);
    EXPECT_EQ(json.exitCode, 1);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_TRUE(j["devices"][0]["port"].is_null());
    EXPECT_EQ(j["devices"][0]["connected"], false);
    EXPECT_EQ(j["error"]["code"], "no_answer");
    const struct {
        std::string name;
        std::string code;
        std::string message;
    } expected[] = {
        {"pts/999999", "no_such_port", "no such port"},
        {silent.PortName(), "nothing_answered", "nothing answered"},
        {held.PortName(), "busy", "busy"},
    };
    ASSERT_EQ(j["no_answer"].size(), std::size(expected)) << json.out;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(j["no_answer"][i]["name"], expected[i].name);
        EXPECT_EQ(j["no_answer"][i]["reason"], expected[i].code);
        EXPECT_EQ(j["no_answer"][i]["message"].get<std::string>().rfind(expected[i].message, 0), 0u)
            << j["no_answer"][i];
    }

    // A download says the window's message once, and why.
    WriteFile("package.bin", UiPackage(UiImage(1024), 7, 12));
    const CliRun download = Cli("download package.bin" + ports);
    EXPECT_EQ(download.exitCode, 1);
    EXPECT_EQ(download.out, "Version read failed, download canceled !\n");
    EXPECT_NE(LineOf(download.err, silent.PortName()).find("nothing answered"), std::string::npos)
        << download.err;
    ::close(fd);
}

} // namespace
