// kendral-cli's command-line conventions and its wire trace.
#include "CliFixture.h"
#include "KendralVersion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace devsim = kendral::devsim;

namespace {

// The bytes of every line of a trace that go one way ("tx" or "rx"), in order, as hex
// separated by spaces.
std::string Stream(const std::string& trace, const std::string& direction) {
    static const std::regex line(R"(^ *\d+\.\d{3} (tx|rx) ((?:[0-9A-F]{2} ?)+))");
    std::string out;
    std::istringstream lines(trace);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line) && m[1] == direction) {
            std::string bytes = m[2];
            while (!bytes.empty() && bytes.back() == ' ') {
                bytes.pop_back();
            }
            out += (out.empty() ? "" : " ") + bytes;
        }
    }
    return out;
}

std::string Hex(const std::uint8_t* data, std::size_t n) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
        out += buf;
    }
    return out;
}

TEST_F(CliTest, VersionHelpAndUsageErrorsFollowTheConsoleConventions) {
    for (const char* flag : {"--version", "-V"}) {
        const CliRun run = Cli(flag);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, std::string("kendral-cli ") + kendral::kVersion + "\n");
    }
    // Each command's help lists its options, long and short.
    const struct {
        const char* command;
        std::vector<std::string> options;
    } helps[] = {
        {"versions", {"-p,--port", "-j,--json", "-v,--verbose", "-t,--trace"}},
        {"ports", {"-p,--port", "-j,--json", "--udev-rule"}},
        {"inspect", {"-j,--json", "--reparse"}},
        {"download", {"-p,--port", "-r,--recovery", "--log", "-j,--json", "-t,--trace", "130"}},
        {"watch", {"-p,--port", "-t,--trace", "-q,--quiet", "-v,--verbose", "130"}},
        {"station", {"-p,--port", "-r,--recovery", "-n,--dry-run", "--log", "--report"}},
    };
    for (const auto& h : helps) {
        const CliRun run = Cli(std::string(h.command) + " --help");
        EXPECT_EQ(run.exitCode, 0) << h.command;
        for (const std::string& o : h.options) {
            EXPECT_NE(run.out.find(o), std::string::npos) << h.command << " --help: " << o;
        }
    }
    for (const char* args :
         {"", "frobnicate", "download", "inspect a.bin b.bin", "versions -p", "versions --trace",
          "ports --json --udev-rule", "watch --bogus", "versions --port=../etc/passwd"}) {
        const CliRun run = Cli(args);
        EXPECT_EQ(run.exitCode, 2) << args;
        EXPECT_FALSE(run.err.empty()) << args;
    }
}

TEST_F(CliTest, TraceHoldsEveryByteBothWaysWithItsTime) {
    devsim::VirtualDevice device(DeviceWith(7, 7));
    device.SetVersionOnWrite("ui", 12);
    const std::vector<std::uint8_t> image = UiImage(1536);
    WriteFile("package.bin", UiPackage(image, 7, 12));
    const std::string port = device.PortName();

    ASSERT_EQ(Cli("versions -p " + port + " --trace versions.txt").exitCode, 0);
    ASSERT_EQ(Cli("download package.bin -p " + port + " --trace=download.txt").exitCode, 0);
    const auto read = [&](const std::string& name) {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const std::string versions = read("versions.txt");
    const std::string download = read("download.txt");

    // The form of the virtual device's log: seconds and milliseconds, then the event.
    static const std::regex stamped(R"(^ {0,5}\d+\.\d{3} \S.*$)");
    for (const std::string* trace : {&versions, &download}) {
        std::istringstream lines(*trace);
        int n = 0;
        for (std::string line; std::getline(lines, line); ++n) {
            EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        }
        EXPECT_GT(n, 10);
    }
    for (const std::string& event :
         {"open " + port + " at 4800 baud", "open " + port + " at 115200 baud"}) {
        EXPECT_NE(versions.find(event), std::string::npos) << event << "\n" << versions;
    }
    // The bytes each way, in order. Bytes that left within one millisecond share a
    // line, so a token sent byte by byte may stand on one line or on several.
    const std::string versionsTx = Stream(versions, "tx");
    const std::string versionsRx = Stream(versions, "rx");
    for (const char* bytes : {"FE FE FE", "53 57 56"}) { // the probe answer, "SWV"
        EXPECT_NE(versionsTx.find(bytes), std::string::npos) << bytes << "\n" << versions;
    }
    for (const char* bytes : {"FD", "44 41 54", "07 1C"}) { // probe, "DAT", a Sirra's word
        EXPECT_NE(versionsRx.find(bytes), std::string::npos) << bytes << "\n" << versions;
    }
    // The image's blocks go out whole, after "UWS".
    const std::string downloadTx = Stream(download, "tx");
    const std::size_t uws = downloadTx.find("55 57 53");
    EXPECT_NE(uws, std::string::npos) << download;
    for (std::size_t block = 0; block < image.size() / 512; ++block) {
        EXPECT_NE(downloadTx.find(Hex(image.data() + block * 512, 512), uws), std::string::npos)
            << "block " << block;
    }

    const CliRun unwritable = Cli("versions -p " + port + " --trace /nonexistent/dir/t.txt");
    EXPECT_EQ(unwritable.exitCode, 2);
    EXPECT_NE(unwritable.err.find("cannot write the trace"), std::string::npos) << unwritable.err;
}

} // namespace

namespace {

namespace fs = std::filesystem;

// What the parser refuses is said in the tool's own words, and what it answers
// (help, version) it answers on every command.
TEST_F(CliTest, TheParserSpeaksInTheToolsOwnVoice) {
    const std::string version = std::string("kendral-cli ") + kendral::kVersion + "\n";
    const struct {
        const char* args;
        int exitCode;
        bool onError; // the text is on standard error (else on standard output)
        std::string text;
    } cases[] = {
        {"--frobnicate", 2, true, "kendral-cli: unknown option '--frobnicate' (try --help)\n"},
        {"--frobnicate=1 versions", 2, true, "unknown option '--frobnicate'"},
        {"versions --frobnicate", 2, true,
         "kendral-cli: unknown option '--frobnicate' (try --help)\n"},
        {"download -p pts/1 --bogus=3 a.bin", 2, true, "unknown option '--bogus'"},
        {"inspect a.bin b.bin", 2, true, "unexpected argument 'b.bin'"},
        {"help bogus", 2, true, "kendral-cli: unknown command 'bogus' (try --help)\n"},
        {"help download", 0, false, "-r,--recovery"},
        {"download --version", 0, false, version},
        {"versions -V", 0, false, version},
        {"versions -q -v", 2, true, "--quiet and --verbose do not go together"},
        {"download -q -v a.bin", 2, true, "--quiet and --verbose do not go together"},
    };
    for (const auto& c : cases) {
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.err;
        const std::string& said = c.onError ? run.err : run.out;
        if (c.text.back() == '\n') {
            EXPECT_EQ(said, c.text) << c.args;
        } else {
            EXPECT_NE(said.find(c.text), std::string::npos) << c.args << "\n" << said;
        }
        EXPECT_EQ(run.err.find("subcommand"), std::string::npos) << c.args << "\n" << run.err;
    }
    // The option column carries no parser notes.
    for (const char* command : {"", "versions ", "ports ", "inspect ", "download ", "watch "}) {
        const CliRun run = Cli(std::string(command) + "--help");
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_EQ(run.out.find("Excludes"), std::string::npos) << command << run.out;
        EXPECT_EQ(run.out.find("Needs"), std::string::npos) << command << run.out;
    }
}

// The window's settings file: the one in the current folder, else the one the desktop
// launcher keeps in ~/.config/kendral (or $XDG_CONFIG_HOME/kendral).
TEST_F(CliTest, TheSettingsFileIsReadHereElseWhereTheDesktopLauncherKeepsIt) {
    devsim::VirtualDevice device(DeviceWith(9, 3));
    const std::string settings = "[serial]\nextra ports=" + device.PortName() + "\n";
    const std::string name = "/QuorinTessel(IL)Toolv00.ini";
    fs::create_directories(dir_ + "/home/.config/kendral");
    fs::create_directories(dir_ + "/xdg/kendral");
    std::ofstream(dir_ + "/home/.config/kendral" + name) << settings;
    std::ofstream(dir_ + "/xdg/kendral" + name) << settings;

    const std::string home = "HOME=" + dir_ + "/home";
    const CliRun fromHome = Cli("versions", home);
    EXPECT_EQ(fromHome.exitCode, 0) << fromHome.err;
    EXPECT_NE(fromHome.out.find("Model: Sirra Israel"), std::string::npos) << fromHome.out;

    const CliRun fromXdg =
        Cli("versions", "HOME=" + dir_ + "/nowhere XDG_CONFIG_HOME=" + dir_ + "/xdg");
    EXPECT_EQ(fromXdg.exitCode, 0) << fromXdg.err;

    // One in the current folder comes first, even when it names no port.
    std::ofstream(dir_ + name) << "[serial]\nextra ports=\n";
    EXPECT_EQ(Cli("versions", home).exitCode, 1);
    EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));

    const CliRun help = Cli("--help");
    EXPECT_NE(help.out.find("~/.config/kendral"), std::string::npos) << help.out;
}

} // namespace
