// The JSON documents as printed: the schema's order of keys, unknown values as null, and
// the station report's line of a device whose versions could not be read.
#include "CliFixture.h"
#include "cli/JsonSchema.h"
#include "cli/Station.h"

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

TEST(JsonDocument, AStationLineOfADeviceNotReadFollowsTheSchemaWithItsModelNull) {
    cli::StationRecord r;
    r.port = "ttyUSB0";
    r.identity.vendorId = "0403"; // a product id and serial the system did not tell
    r.download.model = "___";     // what the group shows when the model was not read
    r.download.before.modelText = "___";
    r.download.outcome.end = kendral::download::End::kVersionReadFailed;
    r.failure = "the device did not answer the version read, so nothing was written";
    const nlohmann::json line = cli::StationRecordJson(r, false);
    EXPECT_EQ(line["schema"], 1);
    EXPECT_EQ(line["command"], "station");
    EXPECT_EQ(line["model"], nullptr);
    EXPECT_EQ(line["usb"]["product_id"], nullptr);
    EXPECT_EQ(line["before"]["model_text"], "___");
    ExpectMatchesSchema(cli::JsonText(line, -1));
}

} // namespace
