// Each dialogue end to end over a pseudo-terminal through the real serial port, in real
// time: the queries, an image, the sound data, the GPS DB, a device unplugged in the
// middle of an image, and the watcher seeing the device go and come back. The same
// dialogues run in virtual time in the unit tests; these keep the real path covered.
#include "support/DownloadFixture.h"

#include "app/ControlIds.h"
#include "download/DownloadTexts.h"

#include <algorithm>

namespace dltext = kendral::download::text;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

// Generous bound of real time that only catches a hang.
constexpr auto kLong = 20s;

class OnPty : public DownloadFixture {
  protected:
    OnPty() { m_transport = Transport::Pty; }

    static devsim::DeviceState Sirra() {
        devsim::DeviceState s;
        s.model = 9;
        s.ui = 7;
        s.dsp = 12;
        s.gps = 345;
        s.dbStamp = 20240630;
        s.sound = 3;
        return s;
    }
};

TEST_F(OnPty, EveryQueryReadsWhatTheDeviceHolds) {
    StartDevice(Opts(Sirra()));
    EXPECT_TRUE(m_dlg->ReadDeviceVersions()) << Transcript();
    EXPECT_EQ(m_window->Text(ctl::kDeviceModel), "Sirra Israel");
    EXPECT_EQ(m_window->Text(ctl::kDeviceUi), "007.");
    EXPECT_EQ(m_window->Text(ctl::kDeviceDsp), "012.");
    EXPECT_EQ(m_window->Text(ctl::kDeviceGps), "345");
    EXPECT_EQ(m_window->Text(ctl::kDeviceDb), ",2024/06/30");
    EXPECT_EQ(m_window->Text(ctl::kConnectionState), "Connected!");
    EXPECT_EQ(m_dlg->ReadDeviceDbStamp(), "20240630");
    EXPECT_EQ(m_dlg->ReadDeviceSoundVersion(), "3");
    for (const char* command : {"SWV", "VDF", "VSF", "VVR"}) {
        EXPECT_EQ(Device().Served(command), 1) << command;
    }
    EXPECT_EQ(Device().Served("VBD"), 2);
    EXPECT_FALSE(m_dlg->Link().IsOpen());
}

TEST_F(OnPty, ImageWriteStoresTheBlocksOfTheFile) {
    const auto state = Sirra();
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), 300, 9, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_THAT(StatusTexts(), ElementsAre("UI", ""));
    EXPECT_EQ(Device().Stored("ui"), FileBytes(12, 2 * 512));
}

TEST_F(OnPty, SoundDataArriveDescrambled) {
    const auto state = Sirra();
    StartDevice(Opts(state));
    PackageParts parts;
    const auto plain = Pattern(2 * 1024 - 12, 6);
    parts.sound = SoundPart{plain, 9, true};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    const auto stored = Device().Stored("sound");
    ASSERT_EQ(stored.size(), 2048u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), stored.begin()));
}

TEST_F(OnPty, GpsDbIsErasedAndWrittenPacketByPacket) {
    const auto state = Sirra();
    StartDevice(Opts(state));
    GpsDbPart db;
    db.data = Pattern(12 * 128, 4);
    db.kind = 2;
    db.stamp = 20250505;
    PrepareDatabaseFile(db);
    PrepareDeviceValues(state);
    m_dlg->m_bLogEnabled = 1;

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(Device().Stored("db"), db.data);
    EXPECT_EQ(Device().State().dbStamp, 20250505u);
    EXPECT_THAT(LogLines(), ElementsAre("--- Start DB writing..."));
}

TEST_F(OnPty, DeviceUnpluggedInTheMiddleOfAnImage) {
    const auto state = Sirra();
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(20 * 512, 1), 300, 9, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    // Out after the fourth block: the handshake moves the bar 8 times.
    int positions = 0;
    m_window->SetEventHook([&](const RecordingWindow::Event& e) {
        if (e.kind == RecordingWindow::Event::Kind::ProgressPos && ++positions == 12) {
            Device().Unplug();
        }
    });

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kFailed);
    EXPECT_EQ(CountTranscript("rx block 3 checksum ok"), 1) << Transcript();
    EXPECT_EQ(CountTranscript("rx block 4"), 0);
    EXPECT_TRUE(Device().Stored("ui").empty());
    EXPECT_EQ(m_window->ProgressPos(), 0);
}

TEST_F(OnPty, WatcherSeesTheDeviceGoAndComeBack) {
    StartDevice(Opts(Sirra()));
    m_window->Click(ctl::kAutoConnect);
    ASSERT_TRUE(Device().WaitServed("SWV", 1, kLong));
    ASSERT_TRUE(m_window->WaitForText(ctl::kConnectionState, "Connected!", kLong));
    Device().Unplug();
    ASSERT_TRUE(m_window->WaitForText(ctl::kConnectionState, "Searching....", kLong));
    // The placeholders follow the state's text in the same pass.
    EXPECT_TRUE(m_window->WaitForText(ctl::kDeviceUi, "___.", kLong));
    Device().PlugIn();
    ASSERT_TRUE(Device().WaitServed("SWV", 2, kLong));
    ASSERT_TRUE(m_window->WaitForText(ctl::kConnectionState, "Connected!", kLong));
    EXPECT_EQ(m_window->Text(ctl::kDeviceUi), "007.");
    // The dialog's end stops the watcher in its pause.
    m_dlg->Shutdown();
    EXPECT_FALSE(m_dlg->WatcherRunning());
}

} // namespace
