// kendral-cli at a terminal as a user sees it: run on a pseudo-terminal of a given
// size, the keys typed there (Ctrl-C, which the terminal echoes as "^C"), and the screen
// read through a terminal emulator (tests/cli/terminal.py, on Debian's python3-pyte).
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <sstream>

namespace devsim = kendral::devsim;

namespace {

struct Screen {
    std::vector<std::string> rows;
    std::string raw;
    nlohmann::json exit;
    // The row that holds `text`, -1 when none does.
    int Row(const std::string& text) const {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The screen's text without its blanks: a sentence wrapped over rows is found whole.
    std::string Unwrapped() const {
        std::string all;
        for (const std::string& r : rows) {
            for (const char c : r) {
                if (c != ' ') {
                    all += c;
                }
            }
        }
        return all;
    }
    std::string Shown() const {
        std::string all;
        for (const std::string& r : rows) {
            all += "|" + r + "\n";
        }
        return all;
    }
};

std::string Squeezed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

class Terminal : public CliTest {
  protected:
    // kendral-cli ARGS at a terminal of rows x columns; `keys`: "TEXT:^C" each typed once
    // TEXT is on the screen, in turn.
    Screen Run(const std::string& args, int columns, const std::vector<std::string>& keys = {},
               const std::string& term = "xterm") {
        std::string command = "cd '" + dir_ + "' && unset KENDRAL_PORT && " +
                              std::string(KENDRAL_PYTHON) + " '" + KENDRAL_SOURCE_DIR +
                              "/tests/cli/terminal.py' --rows 40 --columns " +
                              std::to_string(columns) + " --term " + term;
        for (const std::string& k : keys) {
            command += " --type-after '" + k + "'";
        }
        command += " -- '" + std::string(KENDRAL_BINARY_DIR) + "/src/cli/kendral-cli' " + args;
        std::string out;
        FILE* p = ::popen(command.c_str(), "r");
        EXPECT_NE(p, nullptr);
        if (p == nullptr) {
            return {};
        }
        std::array<char, 4096> buf{};
        std::size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
            out.append(buf.data(), n);
        }
        ::pclose(p);
        Screen s;
        const auto j = nlohmann::json::parse(out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << out;
        if (j.is_discarded()) {
            return s;
        }
        s.rows = j["screen"].get<std::vector<std::string>>();
        s.raw = j["raw"];
        s.exit = j["exit"];
        EXPECT_TRUE(j["left"].empty()) << "never shown: " << j["left"] << "\n" << s.Shown();
        return s;
    }

    // A device that takes and sends every byte at the line rate, so that a write lasts.
    std::unique_ptr<devsim::VirtualDevice> PacedDevice() {
        devsim::VirtualDevice::Options o = DeviceWith(7, 7);
        o.pace = true;
        auto d = std::make_unique<devsim::VirtualDevice>(o);
        d->SetVersionOnWrite("ui", 12);
        return d;
    }
};

constexpr const char* kWarning =
    "kendral-cli: stopping now may leave the device without working software, so the "
    "download goes on. To stop it anyway, interrupt again within 5 seconds (then run the "
    "download again with --recovery).";

// Lines of the help longer than `width`, from the bytes written (CR LF at a terminal).
std::vector<std::string> Over(const std::string& text, std::size_t width) {
    std::vector<std::string> over;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > width) {
            over.push_back(line);
        }
    }
    return over;
}

TEST_F(Terminal, TheHelpIsWrappedAt80ColumnsOrTheTerminalsWidth) {
    for (const char* command :
         {"", "versions", "ports", "inspect", "download", "watch", "station"}) {
        const std::string args = std::string(command) + " --help";
        const CliRun file = Cli(args);
        EXPECT_EQ(file.exitCode, 0);
        EXPECT_EQ(Over(file.out, 80), std::vector<std::string>()) << args;
        const Screen narrow = Run(args, 60);
        EXPECT_EQ(narrow.exit, 0);
        EXPECT_EQ(Over(narrow.raw, 60), std::vector<std::string>()) << args;
    }
    for (const char* program : {"tools/pkg/kendral-pkg", "tools/devsim/kendral-devsim"}) {
        FILE* p = ::popen(
            ("'" + std::string(KENDRAL_BINARY_DIR) + "/" + program + "' --help").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        std::array<char, 4096> buf{};
        std::size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
            out.append(buf.data(), n);
        }
        ::pclose(p);
        EXPECT_EQ(Over(out, 80), std::vector<std::string>()) << program;
    }
}

// The terminal echoes Ctrl-C after the progress line: there is room for it there.
TEST_F(Terminal, TheProgressLineLeavesRoomForTheEchoOfCtrlC) {
    // Two images: the line has all it can show, the time for both parts too, and fills
    // what it may of the terminal's width.
    const auto device = PacedDevice();
    PackageParts parts;
    parts.ui = ImagePart{UiImage(24 * 512), 12, 7, "", "DRSW"};
    parts.dsp = ImagePart{UiImage(8 * 512), 13, 7, "", "DRSW"};
    const BuildResult package = BuildImagePackage(parts);
    ASSERT_TRUE(package.ok) << package.error;
    WriteFile("package.bin", package.bytes);
    const Screen s = Run("download package.bin -p " + device->PortName(), 80,
                         {"(all: :^C", "interrupt again:^C"});
    EXPECT_EQ(s.exit, 130) << s.Shown();
    const int bar = s.Row("UI image   [");
    ASSERT_GE(bar, 0) << s.Shown();
    EXPECT_NE(s.rows[bar].find("^C"), std::string::npos) << s.Shown();
    EXPECT_NE(s.Unwrapped().find(Squeezed(kWarning)), std::string::npos) << s.Shown();
}

// Several devices: the first Ctrl-C's warning stays on the screen above their lines.
TEST_F(Terminal, TheWarningOfDownloadAllStaysAboveTheDevicesLines) {
    const auto a = PacedDevice();
    const auto b = PacedDevice();
    WriteFile("package.bin", UiPackage(UiImage(24 * 512), 7, 12));
    const Screen s = Run("download --all package.bin -p " + a->PortName() + " -p " + b->PortName(),
                         80, {"KiB/s:^C", "interrupt again:^C"});
    EXPECT_EQ(s.exit, 130) << s.Shown();
    EXPECT_NE(s.Unwrapped().find(Squeezed(kWarning)), std::string::npos) << s.Shown();
    const int warning = s.Row("kendral-cli: stopping now may leave");
    const int next = s.Row("kendral-cli: stopping at the next block.");
    // (The ports' names are padded to the longest.)
    int line = -1;
    for (std::size_t i = 0; i < s.rows.size() && line < 0; ++i) {
        if (s.rows[i].rfind(a->PortName() + " ", 0) == 0 &&
            s.rows[i].find(" Sirra: stopped") != std::string::npos) {
            line = static_cast<int>(i);
        }
    }
    EXPECT_GE(warning, 0) << s.Shown();
    EXPECT_GT(next, warning) << s.Shown();
    EXPECT_GT(line, next) << s.Shown();
}

// A terminal that cannot move the cursor gets the plain lines, as a file does.
TEST_F(Terminal, ADumbTerminalGetsPlainLines) {
    devsim::VirtualDevice device(DeviceWith(7, 7));
    device.SetVersionOnWrite("ui", 12);
    WriteFile("package.bin", UiPackage(UiImage(8 * 512), 7, 12));
    const Screen s = Run("download package.bin -p " + device.PortName(), 80, {}, "dumb");
    EXPECT_EQ(s.exit, 0) << s.Shown();
    EXPECT_EQ(s.raw.find('\x1b'), std::string::npos) << s.raw;
    EXPECT_NE(s.Row("UI image   ["), -1) << s.Shown();
    for (std::size_t at = s.raw.find('\r'); at != std::string::npos;
         at = s.raw.find('\r', at + 1)) {
        EXPECT_EQ(s.raw.compare(at, 2, "\r\n"), 0) << "a line drawn over: " << s.raw;
    }
}

} // namespace
