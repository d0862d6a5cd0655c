// The files of a bench matched to the models: which files a device of each model gets,
// in which order, and the benches refused before any port is touched.
#include "CliFixture.h"
#include "protocol/ModelTable.h"
#include "station/Station.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace station = kendral::station;
namespace models = kendral::protocol::models;

class BenchFiles : public CliTest {
  protected:
    // The files are named as on a command line, from the test's folder.
    void SetUp() override {
        CliTest::SetUp();
        was_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        WriteFile("israel.bin", UiPackage(UiImage(512), 9, 12));
        WriteFile("sirra.bin", UiPackage(UiImage(512), 7, 12));
        WriteFile("brava.bin", UiPackage(UiImage(512), 3, 12));
        WriteFile("israel-db.bin", Db(20250101));
    }

    void TearDown() override {
        std::filesystem::current_path(was_);
        CliTest::TearDown();
    }

    // A GPS database file (of the one kind such a file is: "IRDB").
    static std::vector<std::uint8_t> Db(std::uint32_t stamp) {
        GpsDbPart db;
        db.data = UiImage(2 * 128);
        db.kind = 2;
        db.stamp = stamp;
        const BuildResult built = BuildDatabaseFile(db);
        EXPECT_TRUE(built.ok) << built.error;
        return built.bytes;
    }

    // The names of the files a device of `model` gets.
    static std::vector<std::string> Names(const station::Bench& bench, int model) {
        std::vector<std::string> names;
        for (const std::size_t i : bench.For(model)) {
            names.push_back(bench.Files()[i].file);
        }
        return names;
    }

    std::filesystem::path was_;
};

TEST_F(BenchFiles, EachModelGetsTheFilesItTakesImagesFirst) {
    using Names_ = std::vector<std::string>;
    const struct {
        Names_ files;
        int model;
        Names_ gets;
    } cases[] = {
        {{"israel-db.bin", "sirra.bin", "brava.bin", "israel.bin"},
         9,
         {"israel.bin", "israel-db.bin"}},
        {{"israel-db.bin", "sirra.bin", "brava.bin", "israel.bin"}, 7, {"sirra.bin"}},
        {{"israel-db.bin", "sirra.bin", "brava.bin", "israel.bin"}, 3, {"brava.bin"}},
        // The NZeal models take packages of their own; the Lumo takes no database.
        {{"israel-db.bin", "sirra.bin", "brava.bin", "israel.bin"}, 4, {}},
        {{"israel-db.bin", "sirra.bin", "brava.bin", "israel.bin"}, 1, {}},
        {{"israel-db.bin", "israel.bin"}, 9, {"israel.bin", "israel-db.bin"}},
        {{"israel-db.bin"}, 9, {"israel-db.bin"}},
        // A code outside the table takes the date models' packages: one of them is its,
        // two are nobody's choice.
        {{"sirra.bin"}, models::kUnknown, {"sirra.bin"}},
        {{"sirra.bin", "brava.bin"}, models::kUnknown, {}},
        {{"israel-db.bin", "sirra.bin"}, models::kNotRead, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.files) + " for model " + std::to_string(c.model));
        std::string refusal;
        const std::optional<station::Bench> bench = station::Bench::Open(c.files, refusal);
        ASSERT_TRUE(bench) << refusal;
        EXPECT_EQ(Names(*bench, c.model), c.gets);
    }
    // The plan: every model of the table, in its order.
    std::string refusal;
    const std::optional<station::Bench> bench =
        station::Bench::Open({"israel-db.bin", "sirra.bin", "israel.bin"}, refusal);
    ASSERT_TRUE(bench) << refusal;
    const std::vector<station::ModelPlan> plan = bench->Plan();
    ASSERT_EQ(plan.size(), 6u);
    EXPECT_EQ(plan.front().name, "Lumo");
    EXPECT_TRUE(plan.front().files.empty());
    EXPECT_EQ(plan.back().name, "Sirra Israel");
    EXPECT_EQ(plan.back().files, bench->For(9));
}

TEST_F(BenchFiles, TwoFilesOfOneSortForOneModelAreRefused) {
    WriteFile("israel-2.bin", UiPackage(UiImage(512), 9, 13));
    WriteFile("israel-db-2.bin", Db(20260101));
    const struct {
        std::vector<std::string> files;
        const char* refusal; // empty: accepted
    } cases[] = {
        {{"israel.bin", "sirra.bin"}, ""},
        {{"israel.bin", "israel-2.bin"},
         "two image packages for the Sirra Israel: israel.bin and israel-2.bin"},
        {{"israel-db.bin", "sirra.bin", "israel-db-2.bin"},
         "two GPS database files for the Sirra Israel: israel-db.bin and israel-db-2.bin"},
        {{"sirra.bin", "sirra.bin"}, "two image packages for the Sirra: sirra.bin and sirra.bin"},
        {{"israel.bin", "missing.bin"}, "cannot open the package missing.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.files));
        std::string refusal;
        const std::optional<station::Bench> bench = station::Bench::Open(c.files, refusal);
        EXPECT_EQ(bench.has_value(), std::string(c.refusal).empty()) << refusal;
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

} // namespace
