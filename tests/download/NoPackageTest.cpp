// The window's download of a file that holds no package: the message of its Part for
// that file, and not one byte of a write on the line, whatever the file was when it
// was inspected.
#include "support/DownloadFixture.h"

#include "app/OpenPackage.h"
#include "download/DownloadTexts.h"

namespace dltext = kendral::download::text;
namespace devsim = kendral::devsim;

namespace {

devsim::DeviceState Sirra() {
    devsim::DeviceState s;
    s.model = 9;
    return s;
}

// The write commands of every part.
int Writes(const devsim::DeviceControl& device) {
    return device.Served("UWS") + device.Served("DSW") + device.Served("VWU") +
           device.Served("DBW");
}

// A 3-byte file opened after a good package: the reader stops before the kind test, so
// the package values keep the good package's kind, and the download's length test
// gives its message.
TEST_F(DownloadFixture, AThreeByteFileAfterAPackageIsFileIncorrect) {
    StartDevice(Opts(Sirra()));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), 300, 9, "", "DRSW"};
    const BuildResult good = BuildImagePackage(parts);
    ASSERT_TRUE(good.ok);
    InspectPackage(*m_dlg, WriteFile(good.bytes, "good.bin"), InspectionRules::Open);
    ASSERT_EQ(m_dlg->m_bImagePackage, 1);
    const std::string bad = WriteFile({1, 2, 3}, "bad.bin");
    InspectPackage(*m_dlg, bad, InspectionRules::Open);
    EXPECT_EQ(m_dlg->m_bImagePackage, 1);
    m_dlg->m_filePath = bad;

    ClickStartDownload();

    const auto messages = m_window->Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, dltext::kFileIncorrect) << Transcript();
    EXPECT_EQ(Writes(Device()), 0) << Transcript();
}

struct CutCase {
    const char* name;
    std::size_t length; // of the package below, cut there; 0: 40 zero bytes instead
    const char* message;
};

class WindowNoPackage : public DownloadFixture, public ::testing::WithParamInterface<CutCase> {};

// The package was whole when it was inspected and is cut short before the download
// opens it: a UI and a DSP image of 1000 bytes (spans 1033 after the 12-byte header),
// then a GPS DB section of 12 + 524 bytes.
TEST_P(WindowNoPackage, NothingIsWrittenAndThePartsMessageIsShown) {
    const CutCase& c = GetParam();
    StartDevice(Opts(Sirra()));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), 300, 9, "", "DRSW"};
    parts.dsp = ImagePart{Pattern(1000, 2), 301, 9, "", "DRSW"};
    parts.gpsDb = GpsDbPart{Pattern(4 * 128, 5), 2, "", 20250301, 1, true};
    PreparePackage(parts);
    PrepareDeviceValues(Sirra());
    std::vector<std::uint8_t> bytes = FileBytes(0, 12 + 2 * 1033 + 12 + 524);
    bytes = c.length == 0 ? std::vector<std::uint8_t>(40, 0)
                          : std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.length);
    m_dlg->m_filePath = WriteFile(bytes);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), c.message) << Transcript();
    EXPECT_EQ(Writes(Device()), 0) << Transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowNoPackage,
    ::testing::Values(CutCase{"CutInTheDspImage", 1500, dltext::kFileIncorrect},
                      CutCase{"CutInTheGpsDb", 12 + 2 * 1033 + 100, dltext::kInvalidGpsDb},
                      CutCase{"NoPart", 0, dltext::kFileIncorrect}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
