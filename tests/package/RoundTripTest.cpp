#include "PackageFiles.h"
#include "package/PackageBuilder.h"
#include "package/PackageReader.h"
#include "package/Scramblers.h"

#include <gtest/gtest.h>
#include <random>

using kendral::package::DbTrailer;
using kendral::package::ImageTrailer;
using kendral::package::PackageReader;
using kendral::package::PackageValues;
using kendral::platform::CFile;

namespace pkgfmt = kendral::package::format;

using pkgfmt::ImageKind;

namespace {

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same on each run
// and platform.
Bytes Pattern(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(gen());
    }
    return b;
}

ImagePart Image(std::size_t n, std::uint16_t version, std::uint8_t model, std::uint32_t seed) {
    ImagePart p;
    p.data = Pattern(n, seed);
    p.version = version;
    p.model = model;
    return p;
}

struct RoundTripCase {
    const char* name;
    std::size_t ui, dsp, gps, sound, db; // 0: absent
    std::uint8_t kind;
    std::uint32_t stamp;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadersGetBackWhatTheBuilderWrote) {
    const RoundTripCase& c = GetParam();
    PackageParts parts;
    if (c.ui) {
        // Each part has its own seed, so data written to the wrong place does not match by chance.
        parts.ui = Image(c.ui, 12, 7, 1);
    }
    if (c.dsp) {
        parts.dsp = Image(c.dsp, 3, 7, 2);
    }
    if (c.gps) {
        // 1023 is the largest version that fits in 10 bits; one bit more would spill into the
        // model.
        parts.gps = Image(c.gps, 1023, 7, 3);
    }
    if (c.sound) {
        parts.sound = SoundPart{Pattern(c.sound, 4), 321, true};
    }
    if (c.db) {
        GpsDbPart db;
        db.data = Pattern(c.db, 5);
        db.kind = c.kind;
        db.stamp = c.stamp;
        db.controlWord = 0x1234;
        parts.gpsDb = db;
    }
    const BuildResult built = BuildImagePackage(parts);
    ASSERT_TRUE(built.ok) << built.error;
    TempPackage file(built.bytes);
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
    PackageReader r(f);
    ASSERT_TRUE(r.ReadKindAndHeader());
    const PackageValues& v = r.Values();
    EXPECT_EQ(v.imagePackage, 1);
    EXPECT_EQ(v.uiSize, c.ui);
    EXPECT_EQ(v.dspSize, c.dsp);
    EXPECT_EQ(v.gpsSize, c.gps);
    EXPECT_EQ(v.headerLength, c.sound ? 24 : 12);

    // Pointers to the optionals let the loop skip absent parts without copying image data.
    const std::pair<ImageKind, const std::optional<ImagePart>*> images[] = {
        {ImageKind::Ui, &parts.ui}, {ImageKind::Dsp, &parts.dsp}, {ImageKind::Gps, &parts.gps}};
    for (const auto& [kind, part] : images) {
        if (!*part) {
            continue;
        }
        ImageTrailer t;
        ASSERT_TRUE(r.ReadImageTrailer(kind, t));
        EXPECT_TRUE(t.hasMagic);
        EXPECT_TRUE(t.TagIs(pkgfmt::ExpectedImageTag(kind)));
        EXPECT_EQ(t.version, (*part)->version);
        EXPECT_EQ(t.model, 7);
        const Bytes& data = (*part)->data;
        const auto start = static_cast<std::ptrdiff_t>(r.ImageStart(kind));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), built.bytes.begin() + start));
    }

    if (c.sound) {
        std::uint16_t version = 0;
        ASSERT_TRUE(r.ReadSoundInfo(version));
        EXPECT_EQ(version, 321);
        // The device's view: 1024-byte blocks, each descrambled on its own.
        ASSERT_EQ(v.soundSize % 1024, 0u);
        // The 12 bytes of sound info share the last block with the data: 5000 + 12 = 5012 is
        // padded to 5120, while 1012 + 12 fills one block exactly.
        ASSERT_GE(v.soundSize, c.sound + 12);
        const auto p = static_cast<std::ptrdiff_t>(r.SoundDataOffset());
        Bytes sent(built.bytes.begin() + p, built.bytes.begin() + p + v.soundSize);
        for (std::size_t off = 0; off < sent.size(); off += 1024) {
            DescramblePackageBytes(sent.data() + off, 1024);
        }
        const Bytes& plain = parts.sound->data;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sent.begin()));
        // The same version must come out of the whole descrambled block as from ReadSoundInfo
        // above.
        EXPECT_EQ(pkgfmt::Le16(sent.data() + sent.size() - 12), 321u);
        const std::string trailer(built.bytes.begin() + p + v.soundSize,
                                  built.bytes.begin() + p + v.soundSize + 7);
        EXPECT_EQ(trailer, "DRSWSDB");
    } else {
        EXPECT_EQ(v.soundSize, 0u);
    }

    if (c.db) {
        // Rounds up to 128-byte blocks: 1000 becomes 1024, 5 becomes 128 and 256 stays. The 12
        // bytes added next are the control field, the stamp and the kind tag, four bytes each.
        const std::size_t padded = (c.db + 127) / 128 * 128;
        EXPECT_EQ(v.dbLength, padded + 12);
        DbTrailer t;
        ASSERT_TRUE(r.ReadDbTrailer(t));
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.stamp, c.stamp);
        const auto body = static_cast<std::ptrdiff_t>(r.DbBodyOffset());
        Bytes data(built.bytes.begin() + body, built.bytes.begin() + body + v.dbLength);
        // Stops before the 12-byte tail. The control field in it is scrambled on its own and
        // undone separately below.
        for (std::size_t off = 0; off + 128 <= padded; off += 128) {
            DescrambleDbBytes(data.data() + off, 128, c.kind);
        }
        const Bytes& plain = parts.gpsDb->data;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), data.begin()));
        std::uint8_t control[4];
        std::copy(data.end() - 12, data.end() - 8, control);
        DescrambleDbBytes(control, 4, c.kind);
        EXPECT_EQ(pkgfmt::Le16(control), 0x1234u);
    } else {
        EXPECT_EQ(v.dbLength, 0u);
    }
}

// The sizes sit on padding edges: 1024 is a full image multiple, 513 is one byte over a block,
// 1012 leaves just enough room for the sound info. Kind 1 goes with a short stamp such as 1234,
// the others with a date.
const RoundTripCase kRoundTrips[] = {
    {"Full", 1000, 1024, 600, 5000, 1000, 0, 20140131},
    {"UiOnly", 1, 0, 0, 0, 0, 0, 0},
    {"SoundAndHundredthsDb", 0, 0, 0, 1012, 128, 1, 1234},
    {"GpsAndIrdbDbLast", 0, 0, 513, 0, 256, 2, 20991231},
    {"DbOnlyInPackage", 0, 0, 0, 0, 5, 0, 20200202},
};

INSTANTIATE_TEST_SUITE_P(Package, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackageBuilder, PackageEndingInIrdbGetsFourBytesMore) {
    PackageParts parts;
    parts.ui = Image(100, 5, 9, 1);
    GpsDbPart db;
    db.data = Pattern(128, 2);
    db.kind = 2;
    db.stamp = 20150505;
    parts.gpsDb = db;
    const BuildResult built = BuildImagePackage(parts);
    ASSERT_TRUE(built.ok);
    const std::string tail(built.bytes.end() - 8, built.bytes.end());
    // The length 8 is needed because the string would otherwise end at the first zero. The four
    // zeros keep IRDB from being the last four bytes, which would make the reader see a database
    // file.
    EXPECT_EQ(tail, std::string("IRDB\0\0\0\0", 8));
    bool warned = false;
    for (const auto& w : built.warnings) {
        warned = warned || w.find("IRDB") != std::string::npos;
    }
    EXPECT_TRUE(warned);
    TempPackage file(built.bytes);
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
    PackageReader r(f);
    ASSERT_TRUE(r.ReadKindAndHeader());
    EXPECT_EQ(r.Values().imagePackage, 1);
    DbTrailer t;
    // The stored DB length leaves out the four added bytes, so the trailer is still found at the
    // end of the body.
    ASSERT_TRUE(r.ReadDbTrailer(t));
    EXPECT_EQ(t.kind, 2);
    EXPECT_EQ(t.stamp, 20150505u);
}

TEST(PackageBuilder, DatabaseFileIsOneBody) {
    GpsDbPart db;
    db.data = Pattern(128 * 1000, 3);
    db.kind = 2;
    db.stamp = 20160707;
    db.controlWord = 77;
    const BuildResult built = BuildDatabaseFile(db);
    ASSERT_TRUE(built.ok);
    EXPECT_EQ(built.bytes.size(), 12u + 128 * 1000);
    TempPackage file(built.bytes);
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
    PackageReader r(f);
    ASSERT_TRUE(r.ReadKindAndHeader());
    EXPECT_EQ(r.Values().imagePackage, 0);
    // Without a header or section tag the whole file is the DB body: 128000 bytes of data plus the
    // 12-byte tail.
    EXPECT_EQ(r.Values().dbLength, built.bytes.size());
    DbTrailer t;
    ASSERT_TRUE(r.ReadDbTrailer(t));
    EXPECT_EQ(t.stamp, 20160707u);

    // Only a file ending in IRDB, kind 2, is recognised as a database file, so another kind is
    // refused.
    db.kind = 0;
    EXPECT_FALSE(BuildDatabaseFile(db).ok);
}

TEST(PackageBuilder, RejectsWhatTheFieldsCannotHold) {
    PackageParts parts;
    parts.ui = Image(0x1000000, 1, 1, 1); // 24-bit UI size field
    EXPECT_FALSE(BuildImagePackage(parts).ok);
    parts.ui = Image(10, 1024, 1, 1);
    EXPECT_FALSE(BuildImagePackage(parts).ok);
    parts.ui = Image(10, 1, 64, 1);
    EXPECT_FALSE(BuildImagePackage(parts).ok);
    // 63 is the largest model that fits in 6 bits. That this builds also shows that the refusal of
    // 64 came from the model alone.
    parts.ui = Image(10, 1, 63, 1);
    EXPECT_TRUE(BuildImagePackage(parts).ok);
}

} // namespace
