// The check after writing when the device leaves as soon as the last part is written:
// the parts written are not confirmed, and the console says so, never "the versions
// are as written". The runs are those of kendral-cli's download (DownloadOn) on the
// line in virtual time.
#include "CliFixture.h"
#include "VirtualLink.h"
#include "station/DeviceDownload.h"
#include "station/OutcomeReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>

namespace devsim = kendral::devsim;
namespace station = kendral::station;

namespace {

namespace dl = kendral::download;

struct Hook : dl::DownloadEvents {
    std::function<void(const dl::Event&)> on;
    void OnEvent(const dl::Event& e) override { on(e); }
};

TEST_F(CliTest, ADeviceThatLeavesAfterTheLastPartLeavesTheWriteUnconfirmed) {
    const struct {
        const char* name;
        std::function<void(devsim::DeviceControl&)> leave;
    } cases[] = {
        {"unplugged", [](devsim::DeviceControl& d) { d.Unplug(); }},
        {"hung up", [](devsim::DeviceControl& d) { d.HangUp(); }},
    };
    const std::string file = WriteFile("package.bin", UiPackage(UiImage(4 * 512), 7, 12));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::VirtualLink link;
        devsim::DeviceControl& device = link.AddDevice(DeviceWith(7, 7));
        device.SetVersionOnWrite("ui", 12);
        Hook hook;
        hook.on = [&](const dl::Event& e) {
            if (e.part == dl::Part::kUi && e.step == dl::Step::kEndAnswered && e.flag) {
                c.leave(device);
            }
        };
        station::RunChoices choices;
        choices.file = file;
        const station::DeviceDownload d = station::DownloadOn(link, choices, hook, {}, nullptr);

        EXPECT_TRUE(d.outcome.Completed());
        EXPECT_FALSE(d.ReadBack());
        EXPECT_FALSE(device.Stored("ui").empty());
        std::ostringstream said;
        station::TellEnd(said, "", d);
        EXPECT_NE(said.str().find("the versions could not be read after the download, so the "
                                  "parts written are not confirmed"),
                  std::string::npos)
            << said.str();
        const nlohmann::json j = station::DeviceJson(d, false);
        EXPECT_EQ(j["end"], "completed") << j.dump(2);
        EXPECT_EQ(j["verified"], false) << j.dump(2);
        EXPECT_EQ(j["error"]["code"], "versions_not_read_back") << j.dump(2);
        EXPECT_EQ(j["versions_after"]["connected"], false) << j.dump(2);
    }
}

} // namespace
