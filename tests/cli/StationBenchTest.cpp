// kendral-cli station with several files: a bench of three models, each device given
// the files its model takes (images before GPS databases), one model without a file;
// checked against what each virtual device stored. And the benches refused before any
// port is touched.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <map>

namespace devsim = kendral::devsim;

namespace {

// A Sirra Israel, a Sirra and a Brava; an image package for each of the first two and
// a GPS database of the kind the Sirra Israel takes (named first on the command line,
// written after the image).
class StationBench : public CliTest {
  protected:
    // The order of the models fixes the indexes in devices and ports alike: 0 is the Sirra Israel,
    // 1 the Sirra, 2 the Brava.
    void SetUp() override {
        CliTest::SetUp();
        for (const std::uint8_t model : {9, 7, 3}) {
            devices.push_back(std::make_unique<devsim::VirtualDevice>(DeviceWith(model, 7)));
            // What a device reports once its UI is written: 12 and 13 match the versions packed
            // below for models 9 and 7, so "after" can be checked against them. The Brava's 13
            // never shows, as nothing is written to it.
            devices.back()->SetVersionOnWrite("ui", model == 9 ? 12 : 13);
            ports.push_back(devices.back()->PortName());
        }
        israelImage = UiImage(4 * 512 - 9);
        sirraImage = UiImage(3 * 512 - 9);
        // UiImage is given only a size, and Begins checks only the front of what is stored, so a
        // shorter run of the same bytes could pass for the longer image. Reversed, a swap of the
        // two shows.
        std::reverse(sirraImage.begin(), sirraImage.end());
        WriteFile("israel.bin", UiPackage(israelImage, 9, 12));
        WriteFile("sirra.bin", UiPackage(sirraImage, 7, 13));
        GpsDbPart db;
        db.data = UiImage(5 * 128);
        db.kind = 2;
        db.stamp = 20250101;
        dbData = db.data;
        const BuildResult built = BuildDatabaseFile(db);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no station is
        // started without this file.
        ASSERT_TRUE(built.ok) << built.error;
        WriteFile("israel-db.bin", built.bytes);
    }

    std::string Args(const std::string& options) const {
        // The database is named before the images, so an image-first order in the results can only
        // come from the station.
        std::string args =
            "station " + options + " --report report.jsonl israel-db.bin israel.bin sirra.bin";
        for (const std::string& p : ports) {
            args += " -p " + p;
        }
        return args;
    }

    // Keyed by port: a size of 3 means three different ports have a record, and a later line for a
    // port replaces its earlier one. Until the file exists the loop reads nothing and the map is
    // empty, so the tests can poll it from the start.
    std::map<std::string, nlohmann::json> Report() const {
        std::map<std::string, nlohmann::json> by;
        std::ifstream in(dir_ + "/report.jsonl");
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json j = nlohmann::json::parse(line);
            by[j["port"]] = j;
        }
        return by;
    }

    // The size is compared first because this form of std::equal takes its length from `written`
    // alone and would read past a shorter `stored`. Bytes stored after the written ones are
    // allowed.
    static bool Begins(const std::vector<std::uint8_t>& stored,
                       const std::vector<std::uint8_t>& written) {
        return stored.size() >= written.size() &&
               std::equal(written.begin(), written.end(), stored.begin());
    }

    std::vector<std::unique_ptr<devsim::VirtualDevice>> devices;
    std::vector<std::string> ports;
    std::vector<std::uint8_t> israelImage, sirraImage, dbData;
};

TEST_F(StationBench, EachModelGetsItsFilesAndAModelWithoutOneIsCountedApart) {
    const pid_t pid = Start(Args(""));
    // The station goes on watching after the last device, so the test waits for a record from each
    // port, the Brava's included, before it sends SIGINT.
    ASSERT_TRUE(WaitUntil([&] { return Report().size() >= 3; })) << Output().err;
    ::kill(pid, SIGINT);
    EXPECT_EQ(Finish(pid), 0) << Output().err;

    // What each device stored.
    EXPECT_TRUE(Begins(devices[0]->Stored("ui"), israelImage));
    EXPECT_TRUE(Begins(devices[0]->Stored("db"), dbData));
    EXPECT_EQ(devices[0]->State().dbStamp, 20250101u);
    EXPECT_TRUE(Begins(devices[1]->Stored("ui"), sirraImage));
    EXPECT_TRUE(devices[1]->Stored("db").empty());
    EXPECT_TRUE(devices[2]->Stored("ui").empty());
    EXPECT_TRUE(devices[2]->Stored("db").empty());

    // A named copy, since operator[] needs a map that is not const and the references below point
    // into it; std::map keeps them valid even if a later lookup adds an entry.
    auto report = Report();
    const nlohmann::json& israel = report[ports[0]];
    EXPECT_EQ(israel["result"], "updated") << israel.dump();
    EXPECT_EQ(israel["files"], nlohmann::json({"israel.bin", "israel-db.bin"})) << israel.dump();
    ASSERT_EQ(israel["parts"].size(), 2u) << israel.dump();
    EXPECT_EQ(israel["parts"][0]["part"], "ui");
    EXPECT_EQ(israel["parts"][0]["file"], "israel.bin");
    EXPECT_EQ(israel["parts"][1]["part"], "db");
    EXPECT_EQ(israel["parts"][1]["file"], "israel-db.bin");
    EXPECT_EQ(israel["after"]["ui"], 12) << israel.dump();
    EXPECT_EQ(israel["after"]["db"], 20250101) << israel.dump();

    const nlohmann::json& sirra = report[ports[1]];
    EXPECT_EQ(sirra["result"], "updated") << sirra.dump();
    EXPECT_EQ(sirra["files"], nlohmann::json({"sirra.bin"})) << sirra.dump();
    EXPECT_EQ(sirra["after"]["ui"], 13) << sirra.dump();

    const nlohmann::json& brava = report[ports[2]];
    EXPECT_EQ(brava["result"], "no_package") << brava.dump();
    EXPECT_EQ(brava["files"], nlohmann::json::array());
    EXPECT_EQ(brava["failure"], nullptr);
    EXPECT_EQ(brava["model"], "Brava");
    EXPECT_EQ(devices[2]->Served("SWV"), 1) << "read once, then left alone";

    const CliRun out = Output();
    // The plan lines up its second column: "Sirra Israel" has 12 characters and 2 spaces after it,
    // so "Brava" and "Sirra", with 5 each, have 9.
    EXPECT_NE(out.err.find("Sirra Israel  israel.bin, then israel-db.bin"), std::string::npos)
        << out.err;
    EXPECT_NE(out.err.find("Brava         no package"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("Sirra         sirra.bin"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("Brava  no package for the Brava"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("done: israel.bin, israel-db.bin"), std::string::npos) << out.err;
    EXPECT_NE(out.out.find("Summary: 2 updated, 0 failed, 0 skipped (already current), 1 "
                           "without a package"),
              std::string::npos)
        << out.out;
}

// The records still come, one per port, but say "to_update" where a real run says "updated", and
// each device's store must stay empty.
TEST_F(StationBench, ADryRunTellsEachDeviceWhatItWouldGet) {
    const pid_t pid = Start(Args("--dry-run"));
    ASSERT_TRUE(WaitUntil([&] { return Report().size() >= 3; })) << Output().err;
    ::kill(pid, SIGINT);
    EXPECT_EQ(Finish(pid), 0) << Output().err;
    for (const auto& d : devices) {
        EXPECT_TRUE(d->Stored("ui").empty());
        EXPECT_TRUE(d->Stored("db").empty());
    }
    auto report = Report();
    EXPECT_EQ(report[ports[0]]["result"], "to_update") << report[ports[0]].dump();
    EXPECT_EQ(report[ports[1]]["result"], "to_update");
    EXPECT_EQ(report[ports[2]]["result"], "no_package");
    const std::string err = Output().err;
    EXPECT_NE(err.find("would be updated (dry run): UI image from israel.bin; GPS DB from "
                       "israel-db.bin"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("would be updated (dry run): UI image from sirra.bin"), std::string::npos)
        << err;
}

TEST_F(StationBench, ABenchThatCannotBeMatchedIsRefusedBeforeAnyPort) {
    // The bytes and the model of israel.bin with a higher version: the clash is over the model,
    // and the newer file does not simply win.
    WriteFile("israel-2.bin", UiPackage(israelImage, 9, 14));
    GpsDbPart db;
    db.data = dbData;
    db.kind = 2;
    db.stamp = 20260101;
    WriteFile("israel-db-2.bin", BuildDatabaseFile(db).bytes);
    // The files before -p PORT, then after it: -p takes one name, wherever it stands.
    const struct {
        // These go on either side of `-p PORT`. The third row gives `station israel-db.bin -p PORT
        // israel-db-2.bin sirra.bin`, so the two clashing files stand on both sides of the option.
        const char* before;
        const char* after;
        const char* said;
    } cases[] = {
        {"israel.bin sirra.bin israel-2.bin", "",
         "two image packages for the Sirra Israel: israel.bin and israel-2.bin"},
        {"", "israel.bin sirra.bin israel-2.bin",
         "two image packages for the Sirra Israel: israel.bin and israel-2.bin"},
        {"israel-db.bin", "israel-db-2.bin sirra.bin",
         "two GPS database files for the Sirra Israel: israel-db.bin and israel-db-2.bin"},
        {"israel.bin no-such.bin", "", "cannot open the package no-such.bin"},
    };
    for (const auto& c : cases) {
        const std::string args =
            "station " + std::string(c.before) + " -p " + ports[0] + " " + c.after;
        SCOPED_TRACE(args);
        const CliRun run = Cli(args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // No plan is printed either: the refusal comes before the files are dealt out to the
        // models.
        EXPECT_EQ(run.err.find("the plan"), std::string::npos) << run.err;
    }
    // Checked once after all the cases: a single version query in one of them would show here.
    for (const auto& d : devices) {
        EXPECT_EQ(d->Served("SWV"), 0);
    }
}

} // namespace
