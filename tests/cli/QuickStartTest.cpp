// The README's quick start, its commands as the README writes them, run by a shell in
// an empty directory with the programs on the PATH: it ends in "Download completed!"
// with the versions of the package read back from the device.
#include "CliFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSource = fs::path(KENDRAL_TEST_DATA_DIR).parent_path().parent_path();

// The README's quick start: the command lines of its block from the one that builds
// the sample package on, without their comments.
std::vector<std::string> QuickStartCommands() {
    std::ifstream readme(kSource / "README.md");
    std::vector<std::string> commands;
    std::string line;
    while (std::getline(readme, line)) {
        const bool command = line.rfind("kendral-", 0) == 0;
        if (commands.empty() && line.rfind("kendral-pkg build samples/", 0) != 0) {
            continue;
        }
        if (!command) {
            break;
        }
        line = line.substr(0, line.find('#'));
        line.erase(line.find_last_not_of(' ') + 1);
        commands.push_back(line);
    }
    return commands;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

TEST_F(CliTest, TheReadmesQuickStartEndsInSuccess) {
    const std::vector<std::string> commands = QuickStartCommands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], "kendral-pkg build samples/demo-package.json -o demo.bin");
    ASSERT_EQ(commands[1].substr(commands[1].size() - 2), " &") << commands[1];
    // The port the device prints replaces the README's example port.
    ASSERT_NE(commands[2].find("pts/4"), std::string::npos) << commands[2];

    fs::create_directory(dir_ + "/samples");
    fs::copy_file(kSource / "samples/demo-package.json", dir_ + "/samples/demo-package.json");
    const std::string bin = KENDRAL_BINARY_DIR;
    std::ostringstream script;
    script << "set -e\n"
           << "PATH='" << bin << "/tools/pkg:" << bin << "/tools/devsim:" << bin
           << "/src/cli':$PATH\n"
           << commands[0] << " 2>pkg.err\n"
           << commands[1].substr(0, commands[1].size() - 2) << " >devsim.out 2>devsim.err &\n"
           << "device=$!\n"
           << "trap 'kill $device' EXIT\n"
           << "for i in $(seq 200); do [ -s devsim.out ] && break; sleep 0.05; done\n"
           << "port=$(head -n 1 devsim.out)\n"
           << Replaced(commands[2], "pts/4", "$port") << " >cli.out 2>cli.err\n";
    WriteText("quickstart.sh", script.str());
    const int status = std::system(("cd '" + dir_ + "' && sh quickstart.sh").c_str());
    const auto read = [&](const char* name) {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(status, 0) << script.str() << read("pkg.err") << read("cli.err") << read("cli.out");
    EXPECT_NE(read("cli.out").find("Download completed!"), std::string::npos) << read("cli.out");
    // The versions the device shows afterwards are the package's.
    EXPECT_NE(read("cli.out").find("Version(ui.dsp.gps,db): 112.103.121,2025/03/01"),
              std::string::npos)
        << read("cli.out") << read("cli.err");
}

} // namespace
