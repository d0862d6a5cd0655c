// The JSON documents as printed: the schema's order of keys, unknown values as null, and
// the station report's lines of devices that wrote nothing.
#include "CliFixture.h"
#include "cli/output/JsonSchema.h"
#include "protocol/ModelTable.h"
#include "station/Station.h"

#include <gtest/gtest.h>

namespace cli = kendral::cli;

namespace {

TEST(JsonDocument, SchemaAndCommandComeFirstThenTheKeysInAlphabeticalOrder) {
    nlohmann::json doc = cli::DeviceSearchDocument("versions", {"pts/9"});
    doc["devices"].push_back({{"port", nullptr}, {"connected", false}});
    EXPECT_EQ(cli::JsonText(doc, -1),
              R"({"schema":1,"command":"versions","answered":[],"devices":[{"connected":false,)"
              R"("port":null}],"error":null,"missing_ports":["pts/9"],"no_answer":[]})");
}

// The station's report lines (the console's and the bench window's) of a device that
// wrote nothing: its versions not read (its model null), and one whose model no file
// of the bench takes (no end, no files).
TEST(JsonDocument, AStationLineOfADeviceThatWroteNothingFollowsTheSchema) {
    namespace st = kendral::station;
    const struct {
        const char* model; // as the version read shows it
        std::uint8_t code; // the model code read
        st::StationResult result;
        const char* sentence;
        nlohmann::json model_json, end, result_json;
    } cases[] = {
        {"___", kendral::protocol::models::kNotRead, st::StationResult::kFailed,
         "the device did not answer the version read, so nothing was written", nullptr,
         "version_read_failed", "failed"},
        {"Brava", 3, st::StationResult::kNoPackage, "no package for the Brava", "Brava", nullptr,
         "no_package"},
    };
    for (const auto& c : cases) {
        st::StationRecord r;
        r.port = "ttyUSB0";
        r.identity.vendorId = "0403"; // a product id and serial the system did not tell
        r.model = c.model;
        r.before.modelText = c.model;
        r.before.model = c.code;
        r.before.connected = c.result != st::StationResult::kFailed;
        r.result = c.result;
        r.sentence = c.sentence;
        const nlohmann::json line = st::StationRecordJson(r, false);
        EXPECT_EQ(line["schema"], 1) << c.model;
        EXPECT_EQ(line["command"], "station") << c.model;
        EXPECT_EQ(line["model"], c.model_json) << c.model;
        EXPECT_EQ(line["result"], c.result_json) << c.model;
        EXPECT_EQ(line["end"], c.end) << c.model;
        EXPECT_EQ(line["files"], nlohmann::json::array()) << c.model;
        EXPECT_EQ(line["usb"]["product_id"], nullptr) << c.model;
        EXPECT_EQ(line["before"]["model_text"], c.model) << c.model;
        ExpectMatchesSchema(st::JsonText(line, -1));
    }
}

} // namespace
