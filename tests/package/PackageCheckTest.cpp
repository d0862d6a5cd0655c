// The package inspection as a value: what it takes from the file and what it shows,
// in order, without a dialog.
#include "package/PackageCheck.h"
#include "PackageFiles.h"
#include "package/PackageBuilder.h"

#include <functional>
#include <gtest/gtest.h>

using kendral::package::PackageValues;
using kendral::platform::CFile;

namespace {

using Kind = InspectionShow::Kind;
using Text = std::optional<std::string>;

// The model is stored per image; FullParts gives all three images the same one.
ImagePart Image(std::size_t n, std::uint16_t version, std::uint8_t model) {
    ImagePart p;
    p.data.assign(n, 0x33);
    p.version = version;
    p.model = model;
    return p;
}

// No kind tag can be given here; the rows vary only the kind and the stamp.
GpsDbPart Db(std::uint8_t kind, std::uint32_t stamp) {
    GpsDbPart db;
    db.data.assign(256, 0x44);
    db.kind = kind;
    db.stamp = stamp;
    return db;
}

// Every version is different, so a value that lands in the wrong field shows up in the comparison.
PackageParts FullParts() {
    PackageParts p;
    p.ui = Image(1000, 12, 7);
    p.dsp = Image(1024, 3, 7);
    p.gps = Image(600, 21, 7);
    p.sound = SoundPart{Bytes(3000, 0x55), 9, true};
    p.gpsDb = Db(0, 20140131);
    return p;
}

Bytes Build(const PackageParts& parts) {
    const BuildResult r = BuildImagePackage(parts);
    // Puts the builder's own error into the report, so a row whose file could not be built is not
    // mistaken for an inspection fault.
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

// The display as "Field=text", "enable", "notice" and "seek failed".
std::vector<std::string> Steps(const std::vector<InspectionShow>& shown) {
    // Indexed by the numeric value of the field, so the order must follow that enumeration.
    static const char* const kFields[] = {"Model", "Ui", "Dsp", "Gps", "Db"};
    std::vector<std::string> out;
    for (const InspectionShow& s : shown) {
        switch (s.kind) {
        case Kind::Text:
            // The text is kept as it is shown, punctuation included: version 12 becomes "Ui=012.".
            out.push_back(std::string(kFields[static_cast<int>(s.field)]) + "=" + s.text);
            break;
        case Kind::EnableStartDownload:
            out.push_back("enable");
            break;
        case Kind::NotCorrectNotice:
            // The word "notice" drops the text, so it is checked here.
            EXPECT_EQ(s.text, "It is not correct file.");
            out.push_back("notice");
            break;
        case Kind::SeekFailed:
            out.push_back("seek failed");
            break;
        }
    }
    return out;
}

// The end of every rejected inspection: the notice first, then all five fields overwritten.
const std::vector<std::string> kPlaceholders = {"notice",   "Model=___", "Ui=___.",
                                                "Dsp=___.", "Gps=___",   "Db=,---"};

// Takes the first list by value and appends to that copy, so kPlaceholders can be reused by
// several rows.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The rows fill the fields by position, so a new field must be added to each row at the same
// place.
struct ValueCase {
    const char* name;
    std::function<Bytes()> make;
    InspectionRules rules;
    InspectionOutcome outcome;
    std::vector<std::string> shown;
    // No value means that no model was taken at all; 255 means that the file was read and has
    // none.
    std::optional<std::uint8_t> fileModel;
    // The bare values taken from the file, "12" beside the shown "Ui=012.". They may be set even
    // where the display ends in placeholders.
    Text ui, dsp, gps, sound, db;
    std::optional<std::uint8_t> dbKind;
};

// Each row runs one file under one set of rules. The order of the shown steps is part of the
// expectation, not just their presence.
const ValueCase kCases[] = {
    // "Start Download" after the UI image only by the re-parse rules.
    {"FullPackageOpen",
     [] { return Build(FullParts()); },
     InspectionRules::Open,
     InspectionOutcome::Accepted,
     {"Model=Sirra", "Ui=012.", "Dsp=003.", "enable", "Gps=021", "enable", "Db=,2014/01/31"},
     7,
     "12",
     "3",
     "21",
     "9",
     "20140131",
     0},
    {"FullPackageReparse",
     [] { return Build(FullParts()); },
     InspectionRules::Reparse,
     InspectionOutcome::Accepted,
     {"Model=Sirra", "Ui=012.", "enable", "Dsp=003.", "enable", "Gps=021", "enable",
      "Db=,2014/01/31"},
     7,
     "12",
     "3",
     "21",
     "9",
     "20140131",
     0},
    // The Open rules tell a wrong GPS tag at once, before its version, and accept.
    {"GpsTagOpen",
     [] {
         PackageParts p = FullParts();
         p.gps->tag = "SUX";
         return Build(p);
     },
     InspectionRules::Open,
     InspectionOutcome::Accepted,
     {"Model=Sirra", "Ui=012.", "Dsp=003.", "enable", "notice", "Gps=021", "enable",
      "Db=,2014/01/31"},
     7,
     "12",
     "3",
     "21",
     "9",
     "20140131",
     0},
    // The re-parse shows everything first, then the notice and the placeholders; the
    // versions it read stay in the value.
    {"GpsTagReparse",
     [] {
         PackageParts p = FullParts();
         p.gps->tag = "SUX";
         return Build(p);
     },
     InspectionRules::Reparse, InspectionOutcome::Rejected,
     Then({"Model=Sirra", "Ui=012.", "enable", "Dsp=003.", "enable", "Gps=021", "enable",
           "Db=,2014/01/31"},
          kPlaceholders),
     7, "12", "3", "21", "9", "20140131", 0},
    // A UI version of 0: the model is shown and kept, the version neither.
    {"UiVersionZero",
     [] {
         // The inspection does not stop at the bad version: DSP, GPS and DB are still read and
         // shown before the placeholders replace them.
         PackageParts p = FullParts();
         p.ui->version = 0;
         return Build(p);
     },
     InspectionRules::Open, InspectionOutcome::Rejected,
     Then({"Model=Sirra", "Dsp=003.", "enable", "Gps=021", "enable", "Db=,2014/01/31"},
          kPlaceholders),
     7, std::nullopt, "3", "21", "9", "20140131", 0},
    // A date stamp out of range: told and shown as none, the file is still accepted.
    {"StampOutOfRange",
     [] {
         // The display shows ",---", but the value keeps "20131231" as read, so a caller must not
         // take a set dbVersion as a valid date.
         PackageParts p = FullParts();
         p.gpsDb = Db(0, 20131231);
         return Build(p);
     },
     InspectionRules::Open,
     InspectionOutcome::Accepted,
     {"Model=Sirra", "Ui=012.", "Dsp=003.", "enable", "Gps=021", "enable", "notice", "Db=,---"},
     7,
     "12",
     "3",
     "21",
     "9",
     "20131231",
     0},
    // A database file: no image, no model, only the DB stamp.
    {"DatabaseFile",
     [] { return BuildDatabaseFile(Db(2, 20150101)).bytes; },
     InspectionRules::Open,
     InspectionOutcome::Accepted,
     {"Model=", "Ui=000.", "Dsp=000.", "Gps=000", "Db=,2015/01/01"},
     255,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "20150101",
     2},
    // The header cannot be read: the report alone, nothing taken after the header.
    {"ThreeBytes",
     [] {
         // All values stay unset, the model included, unlike the database file with its 255.
         return Bytes{1, 2, 3};
     },
     InspectionRules::Reparse,
     InspectionOutcome::FileError,
     {"seek failed"},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     std::nullopt},
};

// GoogleTest finds this by the type's namespace, so it must stay beside ValueCase. Without it, a
// failing row would be printed as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

class InspectionValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(InspectionValue, TakesAndShowsInOrder) {
    const ValueCase& c = GetParam();
    const TempPackage file(c.make());
    // This overload takes just the path; the tests below use the one with the caller's own CFile
    // and a callback.
    const PackageInspection r = InspectPackageIn(file.Path(), c.rules);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(Steps(r.shown), c.shown);
    EXPECT_EQ(r.fileModel, c.fileModel);
    EXPECT_EQ(r.uiVersion, c.ui);
    EXPECT_EQ(r.dspVersion, c.dsp);
    EXPECT_EQ(r.gpsVersion, c.gps);
    EXPECT_EQ(r.soundVersion, c.sound);
    EXPECT_EQ(r.dbVersion, c.db);
    EXPECT_EQ(r.dbKind, c.dbKind);
    // Steps reduces a failed seek to two words, so the path in its text is compared here.
    for (const InspectionShow& s : r.shown) {
        if (s.kind == Kind::SeekFailed) {
            EXPECT_EQ(s.text, "Seek failed on " + file.Path());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Package, InspectionValue, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The header's values come to afterHeader once, while the file is held, before
// anything is shown; the file stays open for the caller.
TEST(InspectionValueFile, AfterHeaderSeesTheValuesWithTheFileHeld) {
    const TempPackage package(Build(FullParts()));
    // Belongs to the test and outlives the call, which makes it possible to look at its state both
    // during and after the inspection.
    CFile file;
    int calls = 0;
    const PackageInspection r =
        InspectPackageIn(file, package.Path(), InspectionRules::Open, [&](const PackageValues& v) {
            ++calls;
            // The callback runs inside the inspection, so this sees the file as it is at that
            // moment.
            EXPECT_TRUE(file.IsOpen());
            EXPECT_EQ(v.imagePackage, 1);
            EXPECT_EQ(v.uiSize, 1000u);
            EXPECT_EQ(v.dbLength, 256u + 12);
        });
    // Without this count, a callback that was never called would leave its checks unrun and the
    // test passing.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.outcome, InspectionOutcome::Accepted);
    // An accepted file is left open, so closing it is up to the caller.
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(r.values.soundSize, 3072u);
    EXPECT_EQ(r.values.headerLength, 24);
}

TEST(InspectionValueFile, DatabaseFileLengthIsTheFilesLength) {
    const Bytes db = BuildDatabaseFile(Db(2, 20150101)).bytes;
    const TempPackage package(db);
    const PackageInspection r = InspectPackageIn(package.Path(), InspectionRules::Reparse);
    EXPECT_EQ(r.values.imagePackage, 0);
    // There is no image package here, so the length covers the whole file.
    EXPECT_EQ(r.values.dbLength, db.size());
}

TEST(InspectionValueFile, FileErrorAndMissingFile) {
    const TempPackage bad(Bytes{1, 2, 3});
    CFile file;
    int calls = 0;
    const auto count = [&](const PackageValues&) { ++calls; };
    EXPECT_EQ(InspectPackageIn(file, bad.Path(), InspectionRules::Open, count).outcome,
              InspectionOutcome::FileError);
    // After a file error the inspection has closed the file itself, in contrast to the accepted
    // case above.
    EXPECT_FALSE(file.IsOpen());

    // Reuses the same CFile, which works because the failed inspection left it closed.
    const PackageInspection missing =
        InspectPackageIn(file, bad.Dir() + "/missing.bin", InspectionRules::Open, count);
    // A missing file has its own outcome and shows nothing, where an unreadable one reports the
    // failed seek.
    EXPECT_EQ(missing.outcome, InspectionOutcome::NotOpened);
    EXPECT_TRUE(missing.shown.empty());
    // Covers both calls: without a readable header there are no values to hand over.
    EXPECT_EQ(calls, 0);
}

} // namespace
