// The Open inspection and the re-parse through the dialog core, with a recording window.
#include "PackageFiles.h"
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/Settings.h"
#include "package/PackageBuilder.h"
#include "support/RecordingWindow.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>

using kendral::app::CFWUpdateManagerDlg;
using kendral::platform::Settings;

namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;

namespace {

// The one notice text for every finding in a file's content; a file that cannot be read gets the
// "Seek failed on" message instead.
constexpr const char* kNotCorrect = "It is not correct file.";
using Display = std::array<std::string, 5>; // 1016, 1009, 1020, 1019, 1010
// Same order as Shown(): model, UI, DSP, GPS, DB. The dots and the comma belong to the texts, so
// an unset UI version is "___." and an unset date ",---".
const Display kRejected = {"___", "___.", "___.", "___", ",---"};

// The data is n equal filler bytes; the cases depend on its length, the version and the model, not
// on its content.
ImagePart Image(std::size_t n, std::uint16_t version, std::uint8_t model) {
    ImagePart p;
    p.data.assign(n, 0x33);
    p.version = version;
    p.model = model;
    return p;
}

// The kind decides how the stamp is read: with kinds 0 and 2, 20150101 is a date shown as
// ",2015/01/01"; with kind 1, 1234 is hundredths shown as "12.34".
GpsDbPart Db(std::uint8_t kind, std::uint32_t stamp, const std::string& tag = "") {
    GpsDbPart db;
    db.data.assign(256, 0x44);
    db.kind = kind;
    db.stamp = stamp;
    db.kindTag = tag;
    return db;
}

// A full package of kind 0: three images, sound data, a GPS DB.
PackageParts FullParts() {
    // The cases start from these parts and change one or two of them, so a different outcome comes
    // from that change. Changing a number here alters the expected texts of many rows.
    PackageParts p;
    p.ui = Image(1000, 12, 7);
    p.dsp = Image(1024, 3, 7);
    p.gps = Image(600, 21, 7);
    // 3000 bytes go in, but the inspection reports a sound size of 3072.
    p.sound = SoundPart{Bytes(3000, 0x55), 9, true};
    p.gpsDb = Db(0, 20140131);
    return p;
}

// A failed build is reported with its error but does not stop the test, as a fatal assertion
// cannot be used in a function that returns a value.
Bytes Build(const PackageParts& parts) {
    const BuildResult r = BuildImagePackage(parts);
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

// Drives the real dialog core against a recording window. A test writes bytes with Use, runs Open
// or Reparse, then compares the texts, messages and settings left behind.
class PackageOpening : public ::testing::Test {
  protected:
    PackageOpening() : m_file(Bytes{}), m_dlg(m_window) {
        m_dlg.m_iniPath = m_file.Dir() + "/" + Settings::kFileName;
    }

    // Rewrites the same path, so a test can follow one file with another without the path
    // changing.
    void Use(const Bytes& bytes) { m_file.Write(bytes); }

    void Open() {
        // The queued path is the answer the file chooser will give; a click with nothing queued
        // counts as cancelled.
        m_window.QueueChosenFile(m_file.Path());
        m_dlg.OnBnClickedOpen();
    }
    void Reparse() {
        // Set by hand so that the re-parse can run without an Open before it, which would leave
        // its own texts and settings.
        m_dlg.m_filePath = m_file.Path();
        m_dlg.ReparsePackage();
    }

    // Gives the current text of each field. Texts that were overwritten on the way are found only
    // in Events().
    Display Shown() const {
        return {m_window.Text(ctl::kFileModel), m_window.Text(ctl::kFileUi),
                m_window.Text(ctl::kFileDsp), m_window.Text(ctl::kFileGps),
                m_window.Text(ctl::kFileDb)};
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : m_window.Messages()) {
            texts.push_back(m.text);
        }
        return texts;
    }
    std::string StoredPath() const {
        // Reads the ini file afresh through its own Settings object, so the check covers what is
        // on disk and not a value held by the dialog.
        return Settings(m_dlg.m_iniPath)
            .ReadString(Settings::kSectionLatestFile, Settings::kKeyFilePath, "<none>");
    }
    std::string StoredName() const {
        return Settings(m_dlg.m_iniPath)
            .ReadString(Settings::kSectionLatestFile, Settings::kKeyFileName, "<none>");
    }
    // Looks for an event that enables the button; events that disable it are passed over. Earlier
    // events count too, so call Reset between two inspections.
    bool StartDownloadEnabledByInspection() const {
        for (const auto& e : m_window.Events()) {
            if (e.kind == RecordingWindow::Event::Kind::Enable && e.id == ctl::kStartDownload &&
                e.flag) {
                return true;
            }
        }
        return false;
    }
    // Forgets the events but not the field texts or m_filePath: later tests still read the old
    // display and re-parse the same path. The model is set to 0 so that a test can see whether a
    // new one was taken.
    void Reset() {
        m_window.ClearEvents();
        m_dlg.m_fileModel = 0;
    }

    TempPackage m_file;
    // Declared before m_dlg because the dialog is constructed from it.
    RecordingWindow m_window;
    CFWUpdateManagerDlg m_dlg;
};

// What the Open inspection and the re-parse make of the same file.
struct Outcome {
    std::vector<std::string> messages;
    Display display;
    // 255 stands for a file without a model, such as a database file.
    std::uint8_t fileModel;
    bool accepted; // Open: settings written
};

// One file and what each of the two inspections makes of it. The file is built by a function, so
// building happens inside the running test and a build error is reported there.
struct InspectionCase {
    const char* name;
    std::function<Bytes()> make;
    Outcome open;
    Outcome reparse;
};

Bytes WithGpsTag(const std::string& tag) {
    PackageParts p = FullParts();
    p.gps->tag = tag;
    return Build(p);
}

// Rows where open and reparse differ are the ones to watch: ModelCode2, GpsTagNotSub and
// GpsSizeByte11. Elsewhere both inspections must agree.
const InspectionCase kCases[] = {
    {"FullPackageKind0",
     [] { return Build(FullParts()); },
     {{}, {"Sirra", "012.", "003.", "021", ",2014/01/31"}, 7, true},
     {{}, {"Sirra", "012.", "003.", "021", ",2014/01/31"}, 7, true}},
    {"OnlyUiImage",
     [] {
         // Parts that are absent are not a fault: their fields show zeros, and the file is
         // accepted.
         PackageParts p;
         p.ui = Image(100, 5, 3);
         return Build(p);
     },
     {{}, {"Brava", "005.", "000.", "000", ",000"}, 3, true},
     {{}, {"Brava", "005.", "000.", "000", ",000"}, 3, true}},
    {"Empty12Bytes",
     [] { return Bytes(12, 0); },
     {{}, {"", "000.", "000.", "000", ",000"}, 255, true},
     {{}, {"", "000.", "000.", "000", ",000"}, 255, true}},
    {"DatabaseFile",
     [] { return BuildDatabaseFile(Db(2, 20150101)).bytes; },
     {{}, {"", "000.", "000.", "000", ",2015/01/01"}, 255, true},
     {{}, {"", "000.", "000.", "000", ",2015/01/01"}, 255, true}},
    {"UiVersion0",
     [] {
         // Version 0 is refused although the image is present. The model was taken before the
         // refusal, so 7 stays in m_fileModel while the display falls back to placeholders.
         PackageParts p = FullParts();
         p.ui->version = 0;
         return Build(p);
     },
     {{kNotCorrect}, kRejected, 7, false},
     {{kNotCorrect}, kRejected, 7, false}},
    {"ModelCode2",
     [] {
         // Code 2 has no model name, so "___" is shown without any message. The dialog's model is
         // 0 after Open but 2 after the re-parse.
         PackageParts p = FullParts();
         p.ui->model = 2;
         return Build(p);
     },
     {{}, {"___", "012.", "003.", "021", ",2014/01/31"}, 0, true},
     {{}, {"___", "012.", "003.", "021", ",2014/01/31"}, 2, true}},
    {"GpsTagNotSub",
     [] { return WithGpsTag("SUX"); },
     {{kNotCorrect}, {"Sirra", "012.", "003.", "021", ",2014/01/31"}, 7, true},
     {{kNotCorrect}, kRejected, 7, false}},
    {"WrongUiTag",
     [] {
         // A wrong tag on the UI image rejects the file under both inspections, unlike a wrong GPS
         // tag, which Open reports and still accepts.
         PackageParts p = FullParts();
         p.ui->tag = "MAX";
         return Build(p);
     },
     {{kNotCorrect}, kRejected, 7, false},
     {{kNotCorrect}, kRejected, 7, false}},
    {"DspTrailerWithoutMagic",
     [] {
         // Damages the DSP part's magic alone; its version and model stay valid, so the rejection
         // comes from the magic.
         PackageParts p = FullParts();
         p.dsp->magic = "DRSX";
         return Build(p);
     },
     {{kNotCorrect}, kRejected, 7, false},
     {{kNotCorrect}, kRejected, 7, false}},
    {"Date2013",
     [] {
         // 20131231 is out of range where 20140131 is not. The notice appears and the date becomes
         // ",---", but the rest stays shown and the file is accepted.
         PackageParts p = FullParts();
         p.gpsDb = Db(0, 20131231);
         return Build(p);
     },
     {{kNotCorrect}, {"Sirra", "012.", "003.", "021", ",---"}, 7, true},
     {{kNotCorrect}, {"Sirra", "012.", "003.", "021", ",---"}, 7, true}},
    {"NineCharacterDate",
     [] {
         // One digit too many is worse than a date out of range: the whole file is rejected, not
         // just the DB field.
         PackageParts p = FullParts();
         p.gpsDb = Db(0, 201401311);
         return Build(p);
     },
     {{kNotCorrect}, kRejected, 7, false},
     {{kNotCorrect}, kRejected, 7, false}},
    {"UnknownKindTag",
     [] {
         // The stamp is the valid one from FullParts, so the rejection is due to the tag.
         PackageParts p = FullParts();
         p.gpsDb = Db(0, 20140131, "XXDB");
         return Build(p);
     },
     {{kNotCorrect}, kRejected, 7, false},
     {{kNotCorrect}, kRejected, 7, false}},
    {"HundredthsStamp",
     [] {
         // 1234 splits into 12 and 34 and shows as "12.34", without the comma that comes before
         // dates. Model 4 also covers another model name.
         PackageParts p = FullParts();
         p.ui->model = 4;
         p.gpsDb = Db(1, 1234);
         return Build(p);
     },
     {{}, {"Brava NZeal", "012.", "003.", "021", "12.34"}, 4, true},
     {{}, {"Brava NZeal", "012.", "003.", "021", "12.34"}, 4, true}},
    {"HundredthsStampOneDigit",
     [] {
         // 5 gives 0 and 05: the fraction is padded to two digits, the whole part is not.
         PackageParts p = FullParts();
         p.gpsDb = Db(1, 5);
         return Build(p);
     },
     {{}, {"Sirra", "012.", "003.", "021", "0.05"}, 7, true},
     {{}, {"Sirra", "012.", "003.", "021", "0.05"}, 7, true}},
    {"HundredthsStampTooLarge",
     [] {
         // 10000 would be 100.00, beyond the range. It is treated like a date out of range: notice
         // and ",---", but accepted.
         PackageParts p = FullParts();
         p.gpsDb = Db(1, 10000);
         return Build(p);
     },
     {{kNotCorrect}, {"Sirra", "012.", "003.", "021", ",---"}, 7, true},
     {{kNotCorrect}, {"Sirra", "012.", "003.", "021", ",---"}, 7, true}},
    {"GpsSizeByte11",
     [] {
         PackageParts p;
         p.ui = Image(1000, 12, 7);
         p.gps = Image(600, 21, 7);
         Bytes b = Build(p);
         // As the top byte of a little-endian 32-bit size, 1 adds 1 << 24 = 16777216. Open still
         // shows GPS version 21 and accepts, while the re-parse rejects the file.
         b[11] = 1; // the re-parse looks for the GPS trailer 16 MiB further on
         return b;
     },
     {{}, {"Sirra", "012.", "000.", "021", ",000"}, 7, true},
     {{kNotCorrect}, kRejected, 7, false}},
};

// Joins the dialog fixture with the table, so each row runs once through Open and once through the
// re-parse.
class InspectionCases : public PackageOpening,
                        public ::testing::WithParamInterface<InspectionCase> {};

TEST_P(InspectionCases, OpenInspection) {
    const InspectionCase& c = GetParam();
    Use(c.make());
    Open();
    EXPECT_EQ(MessageTexts(), c.open.messages);
    EXPECT_EQ(Shown(), c.open.display);
    EXPECT_EQ(m_dlg.m_fileModel, c.open.fileModel);
    // The name is shown and kept for rejected files too; only the settings depend on acceptance.
    EXPECT_EQ(m_window.Text(ctl::kFileName), "package.bin");
    EXPECT_EQ(m_dlg.m_fileName, "package.bin");
    // The inspection must close the file on every outcome, accepted or rejected.
    EXPECT_FALSE(m_dlg.m_file.IsOpen());
    if (c.open.accepted) {
        EXPECT_EQ(StoredPath(), m_file.Path());
        EXPECT_EQ(StoredName(), "package.bin");
    } else {
        EXPECT_EQ(StoredPath(), "<none>");
        EXPECT_EQ(StoredName(), "<none>");
    }
    for (const auto& m : m_window.Messages()) {
        // Findings in the content use a plain box; the error icon is kept for files that cannot be
        // read.
        EXPECT_EQ(m.style, mb::kOk);
    }
}

// Runs on a fresh dialog, so the missing file name and settings show that the re-parse itself
// leaves them alone.
TEST_P(InspectionCases, Reparse) {
    const InspectionCase& c = GetParam();
    Use(c.make());
    Reparse();
    EXPECT_EQ(MessageTexts(), c.reparse.messages);
    EXPECT_EQ(Shown(), c.reparse.display);
    EXPECT_EQ(m_dlg.m_fileModel, c.reparse.fileModel);
    EXPECT_EQ(StoredPath(), "<none>"); // the re-parse writes no settings
    EXPECT_FALSE(m_window.HasText(ctl::kFileName));
    EXPECT_FALSE(m_dlg.m_file.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Package, InspectionCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageOpening, PackageValuesOfAFullPackage) {
    Use(Build(FullParts()));
    Open();
    EXPECT_EQ(m_dlg.m_bImagePackage, 1);
    EXPECT_EQ(m_dlg.m_uiSize, 1000u);
    EXPECT_EQ(m_dlg.m_dspSize, 1024u);
    EXPECT_EQ(m_dlg.m_gpsSize, 600u);
    // More than the 3000 bytes given to the builder: the size read back is the one in the package.
    EXPECT_EQ(m_dlg.m_soundSize, 3072u);
    EXPECT_EQ(m_dlg.m_headerLength, 24);
    // The DB part counts 12 bytes more than its 256 bytes of data.
    EXPECT_EQ(m_dlg.m_dbLength, 256u + 12);
    EXPECT_EQ(m_dlg.m_dbKind, 0);
    // The versions are kept as bare numbers; padding and punctuation, as in "012.", belong to the
    // display only.
    EXPECT_EQ(m_dlg.m_fileUiVersion, "12");
    EXPECT_EQ(m_dlg.m_fileDspVersion, "3");
    EXPECT_EQ(m_dlg.m_fileGpsVersion, "21");
    EXPECT_EQ(m_dlg.m_fileSoundVersion, "9");
    EXPECT_EQ(m_dlg.m_fileDbVersion, "20140131");
}

TEST_F(PackageOpening, DatabaseFileValues) {
    const Bytes db = BuildDatabaseFile(Db(2, 20150101)).bytes;
    Use(db);
    Reparse();
    EXPECT_EQ(m_dlg.m_bImagePackage, 0);
    // For a database file the length is that of the whole file.
    EXPECT_EQ(m_dlg.m_dbLength, db.size());
    EXPECT_EQ(m_dlg.m_dbKind, 2);
    EXPECT_EQ(m_dlg.m_fileModel, 255);
}

// The Open inspection never enables "Start Download" for the UI image; the re-parse does.
TEST_F(PackageOpening, StartDownloadEnabledByUiImageOnlyInTheReparse) {
    PackageParts p;
    p.ui = Image(100, 5, 3);
    Use(Build(p));
    Open();
    EXPECT_FALSE(StartDownloadEnabledByInspection());
    Reset();
    Reparse();
    EXPECT_TRUE(StartDownloadEnabledByInspection());
    // Without this, the enabling recorded by the re-parse would satisfy the last check by itself.
    Reset();
    // With a DSP image added, Open does enable the button, so the first check was about the UI
    // image and not about Open in general.
    p.dsp = Image(100, 5, 3);
    Use(Build(p));
    Open();
    EXPECT_TRUE(StartDownloadEnabledByInspection());
}

// The UI version is shown, then overwritten by the end step's placeholders.
TEST_F(PackageOpening, RejectedFileShowsVersionFirstThenPlaceholders) {
    PackageParts p = FullParts();
    p.ui->tag = "MAX";
    Use(Build(p));
    Open();
    std::vector<std::string> uiTexts;
    // Stays -1 until a message is seen. The check against 0 below is needed because -1 would also
    // count as "before the placeholders".
    int messageAt = -1;
    int i = 0;
    for (const auto& e : m_window.Events()) {
        if (e.kind == RecordingWindow::Event::Kind::Text && e.id == ctl::kFileUi) {
            uiTexts.push_back(e.text);
        }
        if (e.kind == RecordingWindow::Event::Kind::MessageBox) {
            messageAt = i;
        }
        if (e.kind == RecordingWindow::Event::Kind::Text && e.id == ctl::kFileModel &&
            e.text == "___") {
            EXPECT_LT(messageAt, i) << "the message comes before the placeholders";
            EXPECT_GE(messageAt, 0);
        }
        ++i;
    }
    // The final display alone would show just "___."; the recorded events prove that "012." was
    // there first.
    EXPECT_EQ(uiTexts, (std::vector<std::string>{"012.", "___."}));
}

TEST_F(PackageOpening, ThreeByteFileIsAFileError) {
    Use(Build(FullParts()));
    Open(); // an accepted file first
    Reset();
    // Three bytes are too few for the header, so reading fails before anything is taken from the
    // file.
    Use(Bytes{1, 2, 3});
    Open();
    ASSERT_EQ(m_window.Messages().size(), 1u);
    EXPECT_EQ(m_window.Messages()[0].text, "Seek failed on " + m_file.Path());
    // The error icon sets this message apart from the notice about a wrong file.
    EXPECT_EQ(m_window.Messages()[0].style, mb::kOk | mb::kIconError);
    EXPECT_FALSE(m_dlg.m_file.IsOpen());
    // The display keeps what was shown; the edit was not yet updated.
    EXPECT_EQ(Shown(), (Display{"Sirra", "012.", "003.", "021", ",2014/01/31"}));
    for (const auto& e : m_window.Events()) {
        // Events of other kinds are mapped to 0, so their ids cannot be mistaken for a text
        // written to the file name field.
        EXPECT_NE(e.kind == RecordingWindow::Event::Kind::Text ? e.id : 0, ctl::kFileName);
    }
    Reparse();
    // The events were not cleared after Open, so its message is counted as well: one from each
    // inspection.
    ASSERT_EQ(m_window.Messages().size(), 2u);
    EXPECT_EQ(m_window.Messages()[1].text, "Seek failed on " + m_file.Path());
}

TEST_F(PackageOpening, ShortDatabaseFileIsAFileError) {
    // Five bytes hold more than the three-byte file, yet end in the same seek error and no notice.
    Use(Bytes{'x', 'I', 'R', 'D', 'B'});
    Reparse();
    ASSERT_EQ(m_window.Messages().size(), 1u);
    EXPECT_EQ(m_window.Messages()[0].text, "Seek failed on " + m_file.Path());
}

TEST_F(PackageOpening, SettingsUnchangedAfterRejectedOrFailedFile) {
    Use(Build(FullParts()));
    Open();
    const std::string accepted = m_file.Path();
    // A second file with another name, so the stored path and name can be told apart from the
    // accepted ones.
    TempPackage other(Bytes{1, 2, 3}, "bad.bin");
    m_window.QueueChosenFile(other.Path());
    m_dlg.OnBnClickedOpen();
    EXPECT_EQ(StoredPath(), accepted);
    EXPECT_EQ(StoredName(), "package.bin");
    // The dialog now points to the failed file while the settings still name the accepted one; the
    // two must not be taken as equal.
    EXPECT_EQ(m_dlg.m_filePath, other.Path());
}

TEST_F(PackageOpening, CancelledFileDialogChangesNothing) {
    Use(Build(FullParts()));
    Open();
    const Display before = Shown();
    const std::string path = m_dlg.m_filePath;
    Reset();
    m_dlg.OnBnClickedOpen(); // no file queued: cancelled
    EXPECT_TRUE(m_window.Messages().empty());
    EXPECT_EQ(Shown(), before);
    EXPECT_EQ(m_dlg.m_filePath, path);
    EXPECT_EQ(m_dlg.m_fileModel, 0); // as Reset left it: nothing was read
    // The chooser is the single event, so not even a field was rewritten with the same text.
    ASSERT_EQ(m_window.Events().size(), 1u);
    EXPECT_EQ(m_window.Events()[0].kind, RecordingWindow::Event::Kind::ChooseFile);
    EXPECT_EQ(m_window.Events()[0].text, "binary file(*.bin)|*.bin|");
    EXPECT_EQ(StoredPath(), path);
}

TEST_F(PackageOpening, FileThatCannotBeOpenedIsSilent) {
    Use(Build(FullParts()));
    Open();
    const Display before = Shown();
    Reset();
    const std::string missing = m_file.Dir() + "/missing.bin";
    m_window.QueueChosenFile(missing);
    m_dlg.OnBnClickedOpen();
    EXPECT_TRUE(m_window.Messages().empty());
    EXPECT_EQ(Shown(), before);
    // The new path and name are taken before the file is opened and stay after the failure, while
    // the shown name and the settings keep the old file.
    EXPECT_EQ(m_dlg.m_filePath, missing);
    EXPECT_EQ(m_dlg.m_fileName, "missing.bin");
    EXPECT_EQ(m_window.Text(ctl::kFileName), "package.bin");
    EXPECT_EQ(StoredPath(), m_file.Path());
    Reset();
    // Uses the missing path left in m_filePath and must be just as silent.
    m_dlg.ReparsePackage();
    EXPECT_TRUE(m_window.Events().empty());
}

// The re-parse raised by the edit inside the Open inspection does not disturb it: the
// GPS tag finding is told once (by the Open inspection) and the file is accepted.
TEST_F(PackageOpening, NestedReparseDoesNotDisturbTheOpenInspection) {
    Use(WithGpsTag("SUX"));
    Open();
    // One message, not two: a second would mean that the nested re-parse had reported the tag as
    // well.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kNotCorrect});
    EXPECT_EQ(StoredPath(), m_file.Path());
    // Afterwards the re-parse (the next download start) rejects the same file.
    Reset();
    // Reset kept m_filePath, so this reads the file that Open has just accepted, now under the
    // stricter treatment of the GPS tag.
    m_dlg.ReparsePackage();
    EXPECT_EQ(Shown(), kRejected);
}

} // namespace
