// A whole "Start Download" of a package with every part, through the dialog's handler:
// the version read, the re-parse, the worker, and the versions read back.
#include "support/DownloadFixture.h"

#include "app/ControlIds.h"
#include "download/DownloadTexts.h"
#include "package/PackageFormat.h"

namespace pkgfmt = kendral::package::format;
namespace dltext = kendral::download::text;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

namespace {

using ::testing::ElementsAre;

struct FullPackage {
    std::vector<std::uint8_t> ui = DownloadFixture::Pattern(1000, 1);
    std::vector<std::uint8_t> dsp = DownloadFixture::Pattern(1024, 2);
    std::vector<std::uint8_t> gps = DownloadFixture::Pattern(600, 3);
    std::vector<std::uint8_t> sound = DownloadFixture::Pattern(3000, 4);
    std::vector<std::uint8_t> db = DownloadFixture::Pattern(20 * 128, 5);

    PackageParts Parts() const {
        PackageParts p;
        p.ui = ImagePart{ui, 201, 9, "", "DRSW"};
        p.dsp = ImagePart{dsp, 202, 9, "", "DRSW"};
        p.gps = ImagePart{gps, 203, 9, "", "DRSW"};
        p.sound = SoundPart{sound, 4, true};
        GpsDbPart db;
        db.data = this->db;
        db.kind = 2;
        db.stamp = 20250301;
        db.controlWord = 0x1234;
        p.gpsDb = db;
        return p;
    }
};

class DownloadEndToEnd : public DownloadFixture {};

TEST_F(DownloadEndToEnd, WritesEveryPartAndReadsTheVersionsBack) {
    devsim::DeviceState state;
    state.model = 9;
    auto& dev = StartDevice(Opts(state));
    dev.SetVersionOnWrite("ui", 201);
    dev.SetVersionOnWrite("dsp", 202);
    dev.SetVersionOnWrite("gps", 203);
    dev.SetVersionOnWrite("sound", 4);

    const FullPackage pkg;
    const BuildResult built = BuildImagePackage(pkg.Parts());
    ASSERT_TRUE(built.ok) << built.error;
    m_dlg->m_filePath = WriteFile(built.bytes);

    ClickStartDownload();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_THAT(StatusTexts(), ElementsAre("UI", "DSP", "GPS", "Sound data", "GPS DB", ""));

    // Each image: its blocks of data and padding exactly as they stand in the file.
    const std::uint64_t h = 24; // header and sound extension
    const std::uint64_t dspStart = h + pkgfmt::ImageSpan(1000);
    const std::uint64_t gpsStart = dspStart + pkgfmt::ImageSpan(1024);
    EXPECT_EQ(dev.Stored("ui"), FileBytes(h, 2 * 512));
    EXPECT_EQ(dev.Stored("dsp"), FileBytes(dspStart, 3 * 512));
    EXPECT_EQ(dev.Stored("gps"), FileBytes(gpsStart, 2 * 512));
    const auto ui = dev.Stored("ui");
    EXPECT_TRUE(std::equal(pkg.ui.begin(), pkg.ui.end(), ui.begin()));

    // The sound data arrive plain, in whole blocks: the data, the builder's 0xFF fill
    // and the sound info with its version.
    const auto sound = dev.Stored("sound");
    ASSERT_EQ(sound.size(), 3u * 1024);
    EXPECT_TRUE(std::equal(pkg.sound.begin(), pkg.sound.end(), sound.begin()));
    EXPECT_TRUE(std::all_of(sound.begin() + 3000, sound.end() - 12,
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(pkgfmt::Le16(sound.data() + sound.size() - 12), 4u);

    // The DB packets arrive plain.
    EXPECT_EQ(dev.Stored("db"), pkg.db);
    EXPECT_EQ(dev.State().dbStamp, 20250301u);

    // Auto connect off: the user-interface thread reads the versions after success.
    EXPECT_THAT(m_window->Commands(), ElementsAre(ctl::kReadVersion));
    EXPECT_EQ(m_window->Text(ctl::kDeviceUi), "201.");
    EXPECT_EQ(m_window->Text(ctl::kDeviceDsp), "202.");
    EXPECT_EQ(m_window->Text(ctl::kDeviceGps), "203");
    EXPECT_EQ(m_window->Text(ctl::kDeviceDb), ",2025/03/01");
    EXPECT_EQ(m_dlg->m_bDownloadDone, 1);
    EXPECT_EQ(m_dlg->m_bDownloading, 0);
    EXPECT_FALSE(m_dlg->m_file.IsOpen());
    EXPECT_TRUE(m_window->Enabled(ctl::kStartDownload));
    EXPECT_TRUE(m_window->Enabled(ctl::kClose));
    EXPECT_TRUE(m_window->CloseCommandEnabled());
    EXPECT_EQ(m_window->ProgressUpper(), 1);
    EXPECT_EQ(m_window->ProgressPos(), 1);
}

TEST_F(DownloadEndToEnd, WithAutoConnectTheWorkerReadsTheVersionsItself) {
    devsim::DeviceState state;
    state.model = 9;
    auto& dev = StartDevice(Opts(state));
    dev.SetVersionOnWrite("ui", 201);
    PackageParts parts;
    parts.ui = ImagePart{Pattern(700, 9), 201, 9, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    m_dlg->m_bAutoConnect = 1; // no watcher runs: the worker's own read is what shows

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_TRUE(m_window->Commands().empty());
    EXPECT_EQ(m_window->Text(ctl::kDeviceUi), "201.");
    EXPECT_EQ(m_dlg->GetDeviceVersions().ui, "201");
    EXPECT_EQ(m_dlg->m_bDownloadDone, 1);
}

} // namespace
