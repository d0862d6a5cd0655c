// The table of exit codes: each row run (or a representative case of it), and the copy
// in docs/console.md the same as the code's.
#include "CliFixture.h"
#include "cli/commands/ExitCodes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

namespace cli = kendral::cli;
namespace devsim = kendral::devsim;

namespace {

// Every answer comes just before the tool's time-out, so that a read lasts long enough
// to be signalled.
const std::vector<std::string> kSlowAnswers = {"answer:late=T-20:*", "data:late=T-20:*",
                                               "dataack:late=T-20:*"};

// Looks through the whole transcript so far and matches `command` anywhere in a line. It is polled
// by Stopped, so one earlier line containing the same text is enough to make it true.
bool Began(const devsim::VirtualDevice& device, const std::string& command) {
    for (const std::string& line : device.Transcript()) {
        if (line.find(command) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// One test instance per row of cli::kExitCodes. The row gives a command and a code; Cases() holds,
// under that same pair, the function that brings the command to that end and returns the code it
// really exited with.
class ExitCodes : public CliTest, public ::testing::WithParamInterface<cli::ExitCodeRow> {
  protected:
    using Case = std::function<int(ExitCodes&)>;

    // The device starts at UI version 7 and shows 12 once written, the version Package() carries,
    // so a plain download verifies and exits 0. A case that needs another end changes the device
    // afterwards, as the one for code 4 does with 99.
    std::unique_ptr<devsim::VirtualDevice> Device(bool slow = false) {
        devsim::VirtualDevice::Options o = DeviceWith(7, 7);
        if (slow) {
            o.faults = kSlowAnswers;
        }
        auto d = std::make_unique<devsim::VirtualDevice>(o);
        d->SetVersionOnWrite("ui", 12);
        return d;
    }
    // 1024 bytes are two blocks of 512, numbered from 0, so the fault rules on ui.block1 hit the
    // second block, when the first is already written.
    void Package() { WriteFile("package.bin", UiPackage(UiImage(1024), 7, 12)); }

    // Starts `args` (PORT: the device's port) and stops it with `signal` once the device
    // has been asked `asked`.
    int Stopped(const std::string& args, const std::string& asked, int signal = SIGINT) {
        // Slow answers keep the tool waiting in a read when the signal comes. The device lives
        // until this function returns, after Finish, so the port does not vanish under the running
        // tool.
        const auto device = Device(true);
        Package();
        std::string a = args;
        // `args` must contain PORT: without it find gives npos and replace throws. In "versions -p
        // PORT" the four letters at index 12 give way to the port's name.
        a.replace(a.find("PORT"), 4, device->PortName());
        const pid_t pid = Start(a);
        if (!WaitUntil([&] { return Began(*device, asked); })) {
            // Records the failure but carries on, so that the started process is still signalled
            // and waited for.
            ADD_FAILURE() << "never asked " << asked << ": " << Output().err;
        }
        ::kill(pid, signal);
        return Finish(pid);
    }
    // Starts `args` and stops it once standard error says `said`.
    int EndedAfter(const std::string& args, const std::string& said) {
        // A device named in `args` belongs to the caller, who has to keep it alive until this
        // returns.
        const pid_t pid = Start(args);
        if (!WaitUntil([&] { return Output().err.find(said) != std::string::npos; })) {
            ADD_FAILURE() << "never said " << said << ": " << Output().err;
        }
        ::kill(pid, SIGTERM);
        return Finish(pid);
    }

    static const std::map<std::pair<int, std::string>, Case>& Cases();
};

// Built once, at the first call, and shared by all rows; the functions capture nothing and get the
// running test as `t`. An empty command stands for the row that holds for every command.
const std::map<std::pair<int, std::string>, ExitCodes::Case>& ExitCodes::Cases() {
    static const std::map<std::pair<int, std::string>, Case> cases = {
        {{2, ""},
         [](ExitCodes& t) {
             // Each command alike; a bad KENDRAL_PORT too.
             for (const cli::Command& c : cli::AllCommands()) {
                 const int code = t.Cli(std::string(c.name) + " --frobnicate").exitCode;
                 // Checked here by name, since only the code of the last run below is returned and
                 // compared with the row.
                 EXPECT_EQ(code, 2) << c.name;
             }
             return t.Cli("versions", "KENDRAL_PORT=,,,").exitCode;
         }},
        {{0, "versions"},
         [](ExitCodes& t) { return t.Cli("versions -p " + t.Device()->PortName()).exitCode; }},
        {{1, "versions"},
         [](ExitCodes& t) {
             const auto d = t.Device();
             d->Unplug();
             return t.Cli("versions -p " + d->PortName()).exitCode;
         }},
        {{3, "versions"},
         [](ExitCodes& t) {
             const auto a = t.Device();
             // Both devices are held in variables so that both still answer while the command
             // runs.
             const auto b = t.Device();
             return t.Cli("versions -p " + a->PortName() + " -p " + b->PortName()).exitCode;
         }},
        {{130, "versions"},
         [](ExitCodes& t) { return t.Stopped("versions -p PORT", "SWV", SIGTERM); }},
        {{0, "ports"},
         [](ExitCodes& t) { return t.Cli("ports -p " + t.Device()->PortName()).exitCode; }},
        {{1, "ports"}, [](ExitCodes& t) { return t.Cli("ports -p pts/999999").exitCode; }},
        {{0, "inspect"},
         [](ExitCodes& t) {
             t.Package();
             return t.Cli("inspect package.bin").exitCode;
         }},
        {{1, "inspect"},
         [](ExitCodes& t) {
             // The file can be opened but is no package, which is 1; a file that is missing is 2,
             // as in the next case.
             t.WriteText("junk.bin", std::string(3000, 'x'));
             return t.Cli("inspect junk.bin").exitCode;
         }},
        {{2, "inspect"}, [](ExitCodes& t) { return t.Cli("inspect missing.bin").exitCode; }},
        {{0, "download"},
         [](ExitCodes& t) {
             t.Package();
             // The unnamed device lasts to the end of this full expression, so it is there for the
             // whole run.
             return t.Cli("download package.bin -p " + t.Device()->PortName()).exitCode;
         }},
        {{1, "download"},
         [](ExitCodes& t) {
             t.Package();
             const auto d = t.Device();
             // With `*` the block is refused at every try, so repeating it cannot rescue the
             // download.
             d->AddFault("ui.block1:nak:*");
             return t.Cli("download package.bin -p " + d->PortName()).exitCode;
         }},
        {{2, "download"},
         [](ExitCodes& t) {
             return t.Cli("download missing.bin -p " + t.Device()->PortName()).exitCode;
         }},
        {{3, "download"},
         [](ExitCodes& t) {
             t.Package();
             const auto a = t.Device();
             const auto b = t.Device();
             return t.Cli("download package.bin -p " + a->PortName() + " -p " + b->PortName())
                 .exitCode;
         }},
        {{4, "download"},
         [](ExitCodes& t) {
             t.Package();
             const auto d = t.Device();
             d->SetVersionOnWrite("ui", 99); // the device does not show the version written
             return t.Cli("download package.bin -p " + d->PortName()).exitCode;
         }},
        {{130, "download"},
         [](ExitCodes& t) { return t.Stopped("download package.bin -p PORT", "SWV"); }},
        {{130, "watch"},
         [](ExitCodes& t) {
             const auto d = t.Device();
             return t.EndedAfter("watch -p " + d->PortName(), "port " + d->PortName());
         }},
        {{0, "station"},
         [](ExitCodes& t) {
             t.Package();
             return t.EndedAfter("station package.bin -p pts/999999", "Ctrl-C ends");
         }},
        {{1, "station"},
         [](ExitCodes& t) {
             t.Package();
             const auto d = t.Device();
             d->AddFault("ui.block1:nak:*");
             // Waiting for the refusal makes sure that a device has failed before the signal; the
             // same signal with no failure gives 0, as in the case above.
             return t.EndedAfter("station package.bin -p " + d->PortName(), "refused");
         }},
        {{2, "station"}, [](ExitCodes& t) { return t.Cli("station missing.bin").exitCode; }},
    };
    return cases;
}

TEST_P(ExitCodes, EachRowOfTheTableIsTheCodeOfItsCase) {
    const cli::ExitCodeRow& row = GetParam();
    // A row added to the table without a case fails at the assertion below, before the end
    // iterator could be used. A case whose row is gone is simply not run.
    const auto c = Cases().find({row.code, std::string(row.command)});
    ASSERT_NE(c, Cases().end()) << "no case for the row " << row.code << " " << row.command;
    EXPECT_EQ(c->second(*this), row.code) << row.meaning << "\n" << Output().err;
}

INSTANTIATE_TEST_SUITE_P(Table, ExitCodes, ::testing::ValuesIn(cli::kExitCodes),
                         [](const auto& info) {
                             const std::string command(info.param.command);
                             // Gives names such as EveryCommandExits2 and downloadExits130.
                             // GoogleTest wants them unique and without hyphens or spaces.
                             return (command.empty() ? std::string("EveryCommand") : command) +
                                    "Exits" + std::to_string(info.param.code);
                         });

TEST(ExitCodeTable, TheDocsHaveTheCodesTable) {
    // If the file cannot be opened the text stays empty and both searches below fail.
    std::ifstream in(std::string(KENDRAL_SOURCE_DIR) + "/docs/console.md");
    std::stringstream docs;
    docs << in.rdbuf();
    EXPECT_NE(docs.str().find("## Exit codes\n"), std::string::npos);
    // The generated table must appear character for character; the text around it is free.
    EXPECT_NE(docs.str().find(cli::ExitCodesMarkdown()), std::string::npos)
        << "docs/console.md, \"Exit codes\", is to hold this table (kendral-exit-codes "
           "--markdown prints it):\n"
        << cli::ExitCodesMarkdown();
}

} // namespace
