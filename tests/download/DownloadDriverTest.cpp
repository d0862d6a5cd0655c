// The driver's decisions: the model check, the length test, the GPS test for a model
// without GPS, the image selection and "Recovery Mode", the database file path.
#include "support/DownloadFixture.h"

#include "app/ControlIds.h"
#include "download/DownloadTexts.h"
#include "package/PackageFormat.h"

#include <filesystem>
#include <fstream>

namespace pkgfmt = kendral::package::format;
namespace dltext = kendral::download::text;
namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

namespace {

using ::testing::ElementsAre;
using Kind = RecordingWindow::Event::Kind;

devsim::DeviceState DeviceWithModel(std::uint8_t model) {
    devsim::DeviceState s;
    s.model = model;
    return s;
}

// ---- the model check ----

struct ModelCase {
    const char* name;
    std::uint8_t fileModel;
    std::uint8_t deviceCode; // what the device reports (5 is outside the table: 0)
    bool deviceRead;         // false: m_deviceModel 255, the versions were not read
    const char* message;     // the one message box
};

class ModelCheck : public DownloadFixture, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelCheck, AcceptsOrRefusesBeforeAnyTraffic) {
    const ModelCase& c = GetParam();
    const auto state = DeviceWithModel(c.deviceCode);
    StartDevice(Opts(state));
    // A UI image of the device's own version: an accepted package writes nothing.
    PackageParts parts;
    parts.ui = ImagePart{Pattern(300, 1), state.ui, static_cast<std::uint8_t>(c.fileModel & 63), "",
                         "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    m_dlg->m_fileModel = c.fileModel;
    if (!c.deviceRead) {
        m_dlg->m_deviceModel = 255;
    }

    RunWorker();

    EXPECT_EQ(OnlyMessage(), c.message);
    EXPECT_EQ(Device().Served("UWS"), 0);
    EXPECT_FALSE(m_dlg->m_file.IsOpen());
    EXPECT_TRUE(m_window->Enabled(ctl::kStartDownload));
}

const char* const kDone = dltext::kCompleted;

INSTANTIATE_TEST_SUITE_P(
    Rows, ModelCheck,
    ::testing::Values(ModelCase{"Brava_on_unknown_device", 3, 5, true, kDone},
                      ModelCase{"BravaNZeal_on_unknown_device", 4, 5, true,
                                dltext::kNotCorrectModel},
                      ModelCase{"NoModel_on_unread_device", 255, 7, false, kDone},
                      ModelCase{"Sirra_on_unread_device", 7, 7, false, dltext::kVersionReadFailed},
                      ModelCase{"SirraNZeal_on_Sirra", 8, 7, true, dltext::kNotCorrectModel},
                      ModelCase{"Sirra_on_Sirra", 7, 7, true, kDone},
                      ModelCase{"Code2_anywhere", 2, 7, true, dltext::kNotCorrectModel}),
    [](const auto& info) { return std::string(info.param.name); });

// E2 and E3 show their message before the controls come back; E4 after.
TEST_F(DownloadFixture, RefusedModelShowsTheMessageBeforeEnablingTheControls) {
    const auto state = DeviceWithModel(7);
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(300, 1), 5, 8, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    std::vector<Kind> kinds;
    for (const auto& e : m_window->Events()) {
        kinds.push_back(e.kind);
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), Kind::MessageBox);
    EXPECT_EQ(kinds.back(), Kind::CloseCommand);
}

// ---- the file length ----

struct LengthCase {
    std::size_t length;
    const char* message;
};

class PackageLength : public DownloadFixture, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(PackageLength, FewerThan27BytesAreNoPackage) {
    StartDevice();
    m_dlg->m_filePath = WriteFile(std::vector<std::uint8_t>(GetParam().length, 0));
    m_dlg->m_bImagePackage = 1;
    m_dlg->m_fileModel = 255;

    RunWorker();

    EXPECT_EQ(OnlyMessage(), GetParam().message);
    EXPECT_FALSE(m_dlg->m_file.IsOpen());
    if (GetParam().length < 27) {
        const auto events = m_window->Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, Kind::MessageBox); // after the controls
    }
}

// 27 zero bytes pass the length test but hold no part: nothing to write is no success.
INSTANTIATE_TEST_SUITE_P(Rows, PackageLength,
                         ::testing::Values(LengthCase{26, dltext::kFileIncorrect},
                                           LengthCase{27, dltext::kFileIncorrect}),
                         [](const auto& info) {
                             return std::to_string(info.param.length) + "Bytes";
                         });

TEST_F(DownloadFixture, GpsImageForTheModelWithoutGpsIsRefused) {
    const auto state = DeviceWithModel(1);
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(300, 1), 11, 1, "", "DRSW"};
    parts.gps = ImagePart{Pattern(300, 2), 12, 1, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kNoGps);
    EXPECT_FALSE(m_dlg->m_file.IsOpen());
    EXPECT_EQ(m_dlg->m_bDownloading, 0);
    EXPECT_EQ(Device().Served("UWS"), 0);
}

TEST_F(DownloadFixture, UiTrailerWithoutMagicIsFileIncorrect) {
    const auto state = DeviceWithModel(7);
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(300, 1), 11, 7, "", "XXXX"};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kFileIncorrect);
    EXPECT_EQ(Device().Served("UWS"), 0);
}

// ---- sound data whose block count does not fit in 16 bits ----

// Sound data with nothing but its trailer in a sparse file of the declared size.
std::vector<std::uint8_t> SoundOnlyHeader(std::uint32_t soundSize) {
    std::vector<std::uint8_t> h(24, 0);
    h[3] = 1; // sound flag
    h[12] = 'S';
    h[13] = 'N';
    h[14] = 'D';
    h[15] = 'D';
    h[16] = 12;
    pkgfmt::PutLe32(h.data() + 20, soundSize);
    return h;
}

struct SoundSizeCase {
    const char* name;
    std::uint32_t size;
    const char* message;
    int vwu; // write commands of the sound data seen by the device
};

class SoundSize : public DownloadFixture, public ::testing::WithParamInterface<SoundSizeCase> {};

TEST_P(SoundSize, OverSixteenBitsOfBlocksIsRefusedBeforeAnyTraffic) {
    const SoundSizeCase& c = GetParam();
    const auto state = DeviceWithModel(7);
    // The device refuses the sound data's write command: a size that passes the check
    // ends there, without sending 64 MiB.
    StartDevice(Opts(state, {"sound.answer:silent:*"}));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(300, 1), 11, 7, "", "DRSW"};
    PreparePackage(parts);
    const std::string path = m_dlg->m_filePath;
    {
        std::vector<std::uint8_t> header = SoundOnlyHeader(c.size);
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(header.data()), 24);
    }
    std::filesystem::resize_file(path, 24 + std::uint64_t{c.size});
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::ate);
        f.write("DRSWSDB", 7);
    }
    m_dlg->m_fileModel = 255;
    PrepareDeviceValues(state);
    m_window->SetCheck(ctl::kRecoveryMode, true);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), c.message) << Transcript();
    EXPECT_EQ(CountTranscript("rx 56 57 55 \"VWU\""), c.vwu) << Transcript();
    if (c.vwu == 0) {
        EXPECT_EQ(CountTranscript("dialogue begins"), 0) << Transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SoundSize,
    ::testing::Values(SoundSizeCase{"Blocks65535", 65535u * 1024 + 1023, dltext::kFailed, 1},
                      SoundSizeCase{"Blocks65536", 65536u * 1024, dltext::kFileIncorrect, 0},
                      SoundSizeCase{"LargestSize", 0xFFFFFFF0u, dltext::kFileIncorrect, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the image selection ----

struct SelectionCase {
    const char* name;
    bool recovery;
    int written; // dialogues of each image
    int upper;   // the progress range after the selection
};

class ImageSelection : public DownloadFixture,
                       public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(ImageSelection, EqualVersionsAreSkippedUnlessRecovering) {
    const SelectionCase& c = GetParam();
    const auto state = DeviceWithModel(7);
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), state.ui, 7, "", "DRSW"};
    parts.dsp = ImagePart{Pattern(600, 2), state.dsp, 7, "", "DRSW"};
    parts.gps = ImagePart{Pattern(200, 3), state.gps, 7, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    m_window->SetCheck(ctl::kRecoveryMode, c.recovery);
    m_window->ClearEvents();

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(Device().Served("UWS"), c.written);
    EXPECT_EQ(Device().Served("DSW"), c.written);
    EXPECT_EQ(Device().Served("FSW"), c.written);
    int firstUpper = -1;
    for (const auto& e : m_window->Events()) {
        if (e.kind == Kind::ProgressRange) {
            firstUpper = e.value2;
            break;
        }
    }
    EXPECT_EQ(firstUpper, c.upper);
}

// Blocks 2 + 2 + 1 and no share below 90 blocks: 5 + 10.
INSTANTIATE_TEST_SUITE_P(Rows, ImageSelection,
                         ::testing::Values(SelectionCase{"RecoveryOff", false, 0, 10},
                                           SelectionCase{"RecoveryOn", true, 1, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- "Recovery Mode" changed during the download ----

// The box stays enabled while the download runs. The image selection reads it once;
// the sound data and the GPS DB decision read it again when they come.
struct RecoveryChangeCase {
    const char* name;
    bool atStart;     // the box when the download begins
    bool duringUi;    // the box from the UI image's status on
    int dspWrites;    // the DSP image has the device's version
    int soundQueries; // "VVR": asked only without "Recovery Mode"
    bool soundWritten;
    bool dbWritten;
};

class RecoveryChange : public DownloadFixture,
                       public ::testing::WithParamInterface<RecoveryChangeCase> {};

TEST_P(RecoveryChange, CountsFromTheNextDecisionOn) {
    const RecoveryChangeCase& c = GetParam();
    auto state = DeviceWithModel(9);
    StartDevice(Opts(state));
    // Every part but the UI image is what the device has already.
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), 300, 9, "", "DRSW"};
    parts.dsp = ImagePart{Pattern(600, 2), state.dsp, 9, "", "DRSW"};
    parts.sound = SoundPart{Pattern(3000, 3), state.sound, true};
    GpsDbPart db;
    db.data = Pattern(4 * 128, 4);
    db.kind = 2;
    db.stamp = state.dbStamp;
    parts.gpsDb = db;
    PreparePackage(parts);
    PrepareDeviceValues(state);
    m_window->SetCheck(ctl::kRecoveryMode, c.atStart);
    m_window->SetEventHook([&](const RecordingWindow::Event& e) {
        if (e.kind == Kind::Text && e.id == ctl::kStatus && e.text == "UI") {
            m_window->SetCheck(ctl::kRecoveryMode, c.duringUi);
        }
    });

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(Device().Served("UWS"), 1);
    EXPECT_EQ(Device().Served("DSW"), c.dspWrites);
    EXPECT_EQ(Device().Served("VVR"), c.soundQueries) << Transcript();
    EXPECT_EQ(Device().Served("VWU"), c.soundWritten ? 1 : 0) << Transcript();
    EXPECT_EQ(Device().Stored("sound").size(), c.soundWritten ? 3u * 1024 : 0u);
    EXPECT_GE(Device().Served("VBD"), 1);
    EXPECT_EQ(Device().Stored("db"), c.dbWritten ? db.data : std::vector<std::uint8_t>{})
        << Transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecoveryChange,
    ::testing::Values(RecoveryChangeCase{"TickedDuringTheUiImage", false, true, 0, 0, true, true},
                      RecoveryChangeCase{"ClearedDuringTheUiImage", true, false, 1, 1, false,
                                         false},
                      RecoveryChangeCase{"OffThroughout", false, false, 0, 1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the message box of each ending: its text and its icon ----

enum class Ending {
    kCompleted,
    kFailed,
    kFileOpenFailed,
    kVersionReadFailed,
    kNotCorrectModel,
    kFileIncorrect,
    kNoGps,
    kDbModelMismatch,
    kInvalidGpsDb,
};

struct EndingCase {
    const char* name;
    Ending ending;
    const char* message;
    unsigned style;
};

class EndingMessage : public DownloadFixture, public ::testing::WithParamInterface<EndingCase> {
  protected:
    // A device and a package that end the download as `ending` says.
    void Prepare(Ending ending) {
        const std::uint8_t model = ending == Ending::kNoGps             ? 1
                                   : ending == Ending::kDbModelMismatch ? 3
                                   : ending == Ending::kInvalidGpsDb    ? 5
                                                                        : 7;
        const auto state = DeviceWithModel(model);
        StartDevice(Opts(state, ending == Ending::kFailed
                                    ? std::vector<std::string>{"ui.answer:silent:*"}
                                    : std::vector<std::string>{}));
        PackageParts parts;
        const std::uint8_t fileModel = ending == Ending::kNotCorrectModel ? 8 : model;
        const char* magic = ending == Ending::kFileIncorrect ? "XXXX" : "DRSW";
        if (ending == Ending::kDbModelMismatch || ending == Ending::kInvalidGpsDb) {
            GpsDbPart db;
            db.data = Pattern(4 * 128, 4);
            db.kind = 2;
            db.stamp = 20250301;
            parts.gpsDb = db;
        } else {
            parts.ui = ImagePart{Pattern(1000, 1), 300, fileModel, "", magic};
        }
        if (ending == Ending::kNoGps) {
            parts.gps = ImagePart{Pattern(300, 2), 12, 1, "", "DRSW"};
        }
        PreparePackage(parts);
        PrepareDeviceValues(state);
        if (ending == Ending::kVersionReadFailed) {
            m_dlg->m_deviceModel = 255;
        }
        if (ending == Ending::kFileOpenFailed) {
            m_dlg->m_filePath = (m_dir / "missing.bin").string();
        }
    }
};

TEST_P(EndingMessage, HasItsTextAndIcon) {
    const EndingCase& c = GetParam();
    Prepare(c.ending);

    RunWorker();

    const RecordingWindow::Message box = OnlyMessageBox();
    EXPECT_EQ(box.text, c.message) << Transcript();
    EXPECT_EQ(box.style, c.style) << box.text;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndingMessage,
    ::testing::Values(
        EndingCase{"Completed", Ending::kCompleted, dltext::kCompleted, mb::kOk},
        EndingCase{"Failed", Ending::kFailed, dltext::kFailed, mb::kIconError},
        EndingCase{"FileOpenFailed", Ending::kFileOpenFailed, dltext::kFileOpenFailed, mb::kOk},
        EndingCase{"VersionReadFailed", Ending::kVersionReadFailed, dltext::kVersionReadFailed,
                   mb::kIconError},
        EndingCase{"NotCorrectModel", Ending::kNotCorrectModel, dltext::kNotCorrectModel,
                   mb::kIconError},
        EndingCase{"FileIncorrect", Ending::kFileIncorrect, dltext::kFileIncorrect, mb::kOk},
        EndingCase{"NoGps", Ending::kNoGps, dltext::kNoGps, mb::kOk},
        EndingCase{"DbModelMismatch", Ending::kDbModelMismatch, dltext::kNotCorrectModel,
                   mb::kIconError},
        EndingCase{"InvalidGpsDb", Ending::kInvalidGpsDb, dltext::kInvalidGpsDb, mb::kIconError}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- "File open failed!" ----

// The package cannot be opened when the worker comes to it: the controls come back
// first, then the message, then the download's flag.
struct OpenFailedCase {
    const char* name;
    bool packageOpened;       // false: "Start Download" before any "Open"
    bool removedAfterReparse; // the file goes between the click's re-parse and the worker
};

class FileOpenFailed : public DownloadFixture,
                       public ::testing::WithParamInterface<OpenFailedCase> {};

TEST_P(FileOpenFailed, EnablesTheControlsThenShowsTheMessage) {
    const OpenFailedCase& c = GetParam();
    const auto state = DeviceWithModel(7);
    StartDevice(Opts(state));
    if (c.packageOpened) {
        PackageParts parts;
        parts.ui = ImagePart{Pattern(1000, 1), 300, 7, "", "DRSW"};
        PreparePackage(parts);
    }
    const std::string path = m_dlg->m_filePath;
    struct AtTheMessage {
        bool seen = false;
        bool controlsEnabled = false;
        bool closeEnabled = false;
        int downloading = -1;
    } at;
    m_window->SetEventHook([&](const RecordingWindow::Event& e) {
        if (e.kind == Kind::CloseCommand && !e.flag && c.removedAfterReparse) {
            // The click has re-parsed the package and is about to start the worker.
            std::filesystem::remove(path);
        } else if (e.kind == Kind::MessageBox) {
            at.seen = true;
            at.controlsEnabled = true;
            for (const int id : {ctl::kStartDownload, ctl::kOpen, ctl::kReadVersion, ctl::kClose}) {
                at.controlsEnabled = at.controlsEnabled && m_window->Enabled(id);
            }
            at.closeEnabled = m_window->CloseCommandEnabled();
            at.downloading = m_dlg->m_bDownloading;
        }
    });

    ClickStartDownload();

    const RecordingWindow::Message box = OnlyMessageBox();
    EXPECT_EQ(box.text, dltext::kFileOpenFailed) << Transcript();
    EXPECT_EQ(box.style, mb::kOk);
    ASSERT_TRUE(at.seen);
    EXPECT_TRUE(at.controlsEnabled);
    EXPECT_TRUE(at.closeEnabled);
    EXPECT_EQ(at.downloading, 1);
    EXPECT_EQ(m_dlg->m_bDownloading, 0);
    EXPECT_EQ(CountTranscript("\"UWS\""), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, FileOpenFailed,
                         ::testing::Values(OpenFailedCase{"NothingOpened", false, false},
                                           OpenFailedCase{"RemovedAfterTheReparse", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadFixture, DatabaseFileGoesStraightToTheGpsDb) {
    const auto state = DeviceWithModel(9);
    StartDevice(Opts(state));
    GpsDbPart db;
    db.data = Pattern(12 * 128, 4);
    db.kind = 2;
    db.stamp = 20250505;
    PrepareDatabaseFile(db);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_THAT(StatusTexts(), ElementsAre("GPS DB", ""));
    EXPECT_EQ(Device().Stored("db"), db.data);
    EXPECT_EQ(Device().Served("UWS") + Device().Served("DSW") + Device().Served("VWU"), 0);
}

// The handler's rule: a device without a DSP version gets the UI image even when the
// UI versions match.
TEST_F(DownloadFixture, DeviceWithoutDspVersionGetsTheUiImage) {
    auto state = DeviceWithModel(7);
    state.dsp = 0;
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), state.ui, 7, "", "DRSW"};
    const BuildResult built = BuildImagePackage(parts);
    ASSERT_TRUE(built.ok);
    m_dlg->m_filePath = WriteFile(built.bytes);

    ClickStartDownload();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(Device().Served("UWS"), 1);
    EXPECT_EQ(Device().Stored("ui"), FileBytes(12, 2 * 512));
}

// An edit of the file name while the download runs re-reads nothing: the package
// values and the "Download File" group stay those the download began with.
TEST_F(DownloadFixture, FileNameEditDuringTheDownloadLeavesThePackageAlone) {
    auto state = DeviceWithModel(7);
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), 300, 7, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    int fileTexts = 0;
    m_window->SetEventHook([&](const RecordingWindow::Event& e) {
        using Kind = RecordingWindow::Event::Kind;
        if (e.kind == Kind::Text && e.id == ctl::kStatus && e.text == "UI") {
            // The edit's change notification, while the download is surely under way.
            m_dlg->OnCommand(ctl::kFileName);
        } else if (e.kind == Kind::Text && (e.id == ctl::kFileUi || e.id == ctl::kFileModel)) {
            ++fileTexts;
        }
    });

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(fileTexts, 0);
    EXPECT_EQ(m_dlg->m_uiSize, 1033u); // the span the download read, not the raw size
}

} // namespace
