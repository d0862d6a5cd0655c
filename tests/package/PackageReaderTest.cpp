#include "package/PackageReader.h"
#include "PackageFiles.h"
#include "package/Scramblers.h"
#include "protocol/Versions.h"

#include <functional>
#include <gtest/gtest.h>

using kendral::package::DbTrailer;
using kendral::package::GpsSizeWidth;
using kendral::package::ImageTrailer;
using kendral::package::PackageReader;
using kendral::package::PackageValues;
using kendral::platform::CFile;

namespace pkgfmt = kendral::package::format;

using pkgfmt::ImageKind;

namespace {

// The entries of kLayouts fill this by position, so reordering the members would silently move
// their numbers to other fields. The start and trailer offsets are signed to leave room for -1,
// which is why the test casts the reader's offsets.
struct Layout {
    std::uint8_t imagePackage;
    std::uint8_t headerLength;
    std::uint32_t ui, dsp, gps, sound, dbLength;
    std::int64_t uiTrailer, dspStart, gpsStart, gpsTrailer; // -1: not checked
    std::uint64_t soundAt, dbAt;
};

struct LayoutCase {
    const char* name;
    std::function<Bytes()> make;
    Layout expect;
};

// UI image of 1000 bytes right after a 12-byte header.
Bytes Ui1000() {
    // The 1000 bytes are padded to 1024, so the trailer starts at 12 + 1024 = 1036 and its nine
    // bytes end at 1045, where the next part begins.
    Bytes b = Header(1000, 0, 0, 0);
    PutTrailer(b, 12 + 1024, 12, 7, "MAI");
    return b;
}

// 1024 is already a multiple of 512 and still gets another whole block: 1536 bytes of image space,
// then the trailer, which ends at 12 + 1545 = 1557.
Bytes Image1024() {
    Bytes b = Header(0, 0, 1024, 0);
    PutTrailer(b, 12 + 1536, 3, 7, "DSP");
    return b;
}

// An absent DSP image takes no room, so the GPS image starts right at 1045. Its 600 bytes pad to
// 1024, which puts the trailer at 2069 and the end at 2078.
Bytes Ui1000Gps600() {
    Bytes b = Header(1000, 0, 0, 600);
    PutTrailer(b, 1036, 12, 7, "MAI");
    PutTrailer(b, 1045 + 1024, 21, 7, "SUB");
    return b;
}

// The extension is complete apart from the flag value 2, so the expected header length 12 and
// sound size 0 show that the tag alone does not switch it on.
Bytes SoundFlag2() {
    Bytes b = Header(0, 2, 0, 0);
    Put(b, 12, "SNDD");
    b.push_back(12);
    b.resize(24);
    PutLe32At(b, 20, 4096);
    return b;
}

// Sound extension with 4096 bytes of sound data, a 1000-byte UI image and a GPS DB.
Bytes SoundExtension4096() {
    // Bytes 12 to 23 hold the extension: the tag, its length 12 at byte 16 and the sound size in
    // the last four bytes. Header 24 plus image span 1033 puts the sound data at 1057. After 4096
    // bytes and seven of trailer text, the DB header starts at 1057 + 4103 = 5160, and its body
    // runs from 5172 to 5312.
    Bytes b = Header(1000, 1, 0, 0);
    Put(b, 12, "SNDD");
    b.push_back(12);
    b.resize(20);
    PutLe32At(b, 20, 4096);
    PutTrailer(b, 24 + 1024, 12, 7, "MAI");
    const std::size_t p = 24 + 1033;
    b.resize(p + 4096);
    Put(b, p + 4096, "DRSWSDB");
    Put(b, p + 4103, "GPSD");
    PutLe32At(b, p + 4103 + 8, 140);
    b.resize(p + 4103 + 12 + 140);
    Put(b, b.size() - 4, "LRDB");
    return b;
}

Bytes NoGpsDbSection() {
    // The length field says 500 and enough bytes follow, but a tag other than GPSD means that no
    // DB is reported.
    Bytes b = Ui1000();
    Put(b, 1045, "GPSX");
    PutLe32At(b, 1045 + 8, 500);
    b.resize(1045 + 600);
    return b;
}

Bytes GpsDbCutShort() {
    Bytes b = Ui1000();
    Put(b, 1045, "GPSD"); // only 11 bytes of the DB header
    b.resize(1045 + 11);
    return b;
}

// There is no header: the last four bytes decide the kind, and the whole 12 + 384 = 396 bytes
// count as the DB length.
Bytes DatabaseFile() {
    Bytes b(12 + 128 * 3, 0x11);
    PutLe32At(b, b.size() - 8, 20140131);
    Put(b, b.size() - 4, "IRDB");
    return b;
}

// A well-formed image package whose DB body ends the file with IRDB. The reader goes by the last
// four bytes and takes it for a database file of 1045 + 152 = 1197 bytes. BuildImagePackage avoids
// this by appending four zero bytes.
Bytes PackageEndingInIrdb() {
    Bytes b = Ui1000();
    Put(b, 1045, "GPSD");
    PutLe32At(b, 1045 + 8, 12 + 128);
    b.resize(1045 + 12 + 140);
    PutLe32At(b, b.size() - 8, 20150101);
    Put(b, b.size() - 4, "IRDB");
    return b;
}

const LayoutCase kLayouts[] = {
    {"Ui1000", Ui1000, {1, 12, 1000, 0, 0, 0, 0, 1036, 1045, 1045, -1, 1045, 1045}},
    {"Image1024", Image1024, {1, 12, 0, 1024, 0, 0, 0, -1, 12, 12 + 1545, -1, 1557, 1557}},
    {"Ui1000NoDspGps600",
     Ui1000Gps600,
     {1, 12, 1000, 0, 600, 0, 0, 1036, 1045, 1045, 2069, 2078, 2078}},
    {"SoundFlag2", SoundFlag2, {1, 12, 0, 0, 0, 0, 0, -1, 12, 12, -1, 12, 12}},
    {"SoundExtension4096",
     SoundExtension4096,
     {1, 24, 1000, 0, 0, 4096, 140, 24 + 1024, 1057, 1057, -1, 1057, 1057 + 4103}},
    {"NoGpsd", NoGpsDbSection, {1, 12, 1000, 0, 0, 0, 0, 1036, 1045, 1045, -1, 1045, 1045}},
    {"GpsdHeaderCutShort",
     GpsDbCutShort,
     {1, 12, 1000, 0, 0, 0, 0, 1036, 1045, 1045, -1, 1045, 1045}},
    {"Empty12Bytes", [] { return Bytes(12, 0); }, {1, 12, 0, 0, 0, 0, 0, -1, 12, 12, -1, 12, 12}},
    {"DatabaseFile", DatabaseFile, {0, 0, 0, 0, 0, 0, 12 + 128 * 3, -1, -1, -1, -1, 0, 0}},
    {"ImagePackageEndingInIrdb",
     PackageEndingInIrdb,
     {0, 0, 0, 0, 0, 0, 1045 + 152, -1, -1, -1, -1, 0, 0}},
    {"ShortHeaderCountsZero",
     [] {
         // The first three bytes give a UI size of 1000 and the fifth starts the DSP size; what is
         // missing of the header counts as 0. Offsets follow from the sizes alone, so 1045 and
         // 1045 + 521 = 1566 come out although the file has five bytes.
         return Bytes{0xE8, 0x03, 0x00, 0x00, 0x05};
     },
     {1, 12, 1000, 5, 0, 0, 0, -1, 1045, 1045 + 521, -1, 1566, 1566}},
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, ReadsSizesAndOffsets) {
    const LayoutCase& c = GetParam();
    TempPackage file(c.make());
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead | CFile::typeBinary));
    PackageReader r(f);
    ASSERT_TRUE(r.ReadKindAndHeader());
    const PackageValues& v = r.Values();
    const Layout& e = c.expect;
    EXPECT_EQ(v.imagePackage, e.imagePackage);
    EXPECT_EQ(v.dbLength, e.dbLength);
    EXPECT_EQ(v.uiSize, e.ui);
    EXPECT_EQ(v.dspSize, e.dsp);
    EXPECT_EQ(v.gpsSize, e.gps);
    EXPECT_EQ(v.soundSize, e.sound);
    // A database file has no header, so the remaining fields of its table entry mean nothing.
    if (!e.imagePackage) {
        return;
    }
    EXPECT_EQ(v.headerLength, e.headerLength);
    if (e.uiTrailer >= 0) {
        EXPECT_EQ(static_cast<std::int64_t>(r.ImageTrailerOffset(ImageKind::Ui)), e.uiTrailer);
        ImageTrailer t;
        ASSERT_TRUE(r.ReadImageTrailer(ImageKind::Ui, t));
        EXPECT_TRUE(t.hasMagic);
        EXPECT_TRUE(t.TagIs("MAI"));
        EXPECT_EQ(t.version, 12);
        EXPECT_EQ(t.model, 7);
    }
    if (e.dspStart >= 0) {
        EXPECT_EQ(static_cast<std::int64_t>(r.ImageStart(ImageKind::Dsp)), e.dspStart);
    }
    if (e.gpsStart >= 0) {
        EXPECT_EQ(static_cast<std::int64_t>(r.ImageStart(ImageKind::Gps)), e.gpsStart);
    }
    if (e.gpsTrailer >= 0) {
        EXPECT_EQ(static_cast<std::int64_t>(r.ImageTrailerOffset(ImageKind::Gps)), e.gpsTrailer);
        ImageTrailer t;
        ASSERT_TRUE(r.ReadImageTrailer(ImageKind::Gps, t));
        EXPECT_TRUE(t.hasMagic);
        EXPECT_TRUE(t.TagIs("SUB"));
        EXPECT_EQ(t.version, 21);
    }
    EXPECT_EQ(r.SoundDataOffset(), e.soundAt);
    EXPECT_EQ(r.GpsDbOffset(), e.dbAt);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Package, LayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackageReader, DatabaseFileTrailerIsEightBytesBeforeTheEnd) {
    TempPackage file(DatabaseFile());
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
    PackageReader r(f);
    ASSERT_TRUE(r.ReadKindAndHeader());
    DbTrailer t;
    ASSERT_TRUE(r.ReadDbTrailer(t));
    EXPECT_EQ(t.stamp, 20140131u);
    EXPECT_EQ(t.kind, pkgfmt::kDbKindFile);
}

TEST(PackageReader, ImagePackageDbTrailerEndsTheDbBody) {
    // Bytes behind the DB body are not looked at.
    Bytes b = SoundExtension4096();
    // The stamp lands eight bytes before the end of the body at 5312. The text appended next ends
    // in DFDB: a reader measuring from the end of the file would return that kind instead, and
    // since it is not IRDB the file still counts as an image package.
    PutLe32At(b, b.size() - 8, 20201231);
    b.insert(b.end(), {'J', 'U', 'N', 'K', 'D', 'F', 'D', 'B'});
    TempPackage file(b);
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
    PackageReader r(f);
    ASSERT_TRUE(r.ReadKindAndHeader());
    DbTrailer t;
    ASSERT_TRUE(r.ReadDbTrailer(t));
    EXPECT_EQ(t.stamp, 20201231u);
    EXPECT_EQ(t.kind, pkgfmt::kDbKindDate);
}

TEST(PackageReader, GpsSizeOfTheOpenInspectionIgnoresByteEleven) {
    Bytes b = Ui1000Gps600();
    // Byte 11 is the top byte of the GPS size, so a 1 there adds 16777216 in the 32-bit reading
    // and nothing in the 24-bit one.
    b[11] = 1;
    TempPackage file(b);
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
    PackageReader open(f);
    ASSERT_TRUE(open.ReadKindAndHeader(GpsSizeWidth::Bits24));
    EXPECT_EQ(open.Values().gpsSize, 600u);
    PackageReader reparse(f);
    ASSERT_TRUE(reparse.ReadKindAndHeader(GpsSizeWidth::Bits32));
    EXPECT_EQ(reparse.Values().gpsSize, 600u + (1u << 24));
    ImageTrailer t;
    // Reading past the end still returns true, so callers must look at hasMagic as well as the
    // return value.
    ASSERT_TRUE(reparse.ReadImageTrailer(ImageKind::Gps, t));
    EXPECT_FALSE(t.hasMagic); // far past the end of the file
}

TEST(PackageReader, LocateGpsDbKeepsTheFilePosition) {
    TempPackage file(SoundExtension4096());
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
    PackageReader r(f);
    ASSERT_TRUE(r.ReadKindAndHeader());
    EXPECT_EQ(f.GetPosition(), 24u); // left at the header length
    // Moves away from the header length, so that a restored position can be told from one reset to
    // 24.
    ASSERT_EQ(f.Seek(100, CFile::begin), 100);
    EXPECT_EQ(r.LocateGpsDb(), 140u);
    EXPECT_EQ(f.GetPosition(), 100u);
    // No GPSD tag lies at offset 5: the check returns 0 and also clears the length 140 stored
    // before.
    EXPECT_EQ(r.CheckGpsDbHeader(5), 0u);
    EXPECT_EQ(r.Values().dbLength, 0u);
}

// A short read never matches and never takes bytes from an earlier read.
TEST(PackageReader, ShortTrailerReadsDoNotMatch) {
    struct Case {
        std::size_t keep; // bytes of the trailer left in the file
        bool magic;
        bool tag;
    };
    for (const Case c : {Case{9, true, true}, Case{8, true, false}, Case{6, true, false},
                         Case{5, false, false}, Case{0, false, false}}) {
        Bytes b = Ui1000Gps600();
        // 2069 is the start of the GPS trailer: two bytes of version and model, four of magic,
        // three of tag. Six bytes complete the magic, but the tag needs all nine.
        b.resize(2069 + c.keep);
        TempPackage file(b);
        CFile f;
        ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
        PackageReader r(f);
        ASSERT_TRUE(r.ReadKindAndHeader());
        ImageTrailer ui;
        ASSERT_TRUE(r.ReadImageTrailer(ImageKind::Ui, ui)); // a full trailer first
        ASSERT_TRUE(ui.TagIs("MAI"));
        ImageTrailer gps;
        ASSERT_TRUE(r.ReadImageTrailer(ImageKind::Gps, gps));
        EXPECT_EQ(gps.hasMagic, c.magic) << c.keep;
        EXPECT_EQ(gps.TagIs("SUB"), c.tag) << c.keep;
        EXPECT_FALSE(gps.TagIs("MAI")) << c.keep;
        if (c.keep == 0) {
            EXPECT_EQ(gps.version, 0);
        }
    }
}

TEST(PackageReader, ShortDbTrailerIsUnknownKind) {
    Bytes b = SoundExtension4096();
    const std::size_t end = b.size();
    b.resize(end - 2); // "LR" of the kind tag left
    // The DB length still claims the full body: the trailer read comes back short.
    TempPackage file(b);
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
    PackageReader r(f);
    ASSERT_TRUE(r.ReadKindAndHeader());
    DbTrailer t;
    ASSERT_TRUE(r.ReadDbTrailer(t));
    // The stamp is whole and the tag is half there. The call still succeeds, so only bytesRead and
    // kind tell of the short read.
    EXPECT_EQ(t.bytesRead, 6u);
    EXPECT_EQ(t.kind, pkgfmt::kDbKindUnknown);
}

TEST(PackageReader, SoundExtensionNeedsTagAndFlag) {
    struct Case {
        std::uint8_t flag;
        const char* tag;
        std::uint8_t extLength;
        std::size_t fileSize;
        std::uint8_t headerLength;
        std::uint32_t sound;
    };
    const Case cases[] = {
        {1, "SNDD", 12, 24, 24, 4096}, {2, "SNDD", 12, 24, 12, 0}, {0, "SNDD", 12, 24, 12, 0},
        {1, "SNDX", 12, 24, 12, 0},    {1, "SNDD", 12, 16, 12, 0}, // cut inside the extension
        {1, "SNDD", 16, 28, 28, 77},                               // size from the last 4 bytes
    };
    for (const Case& c : cases) {
        Bytes b = Header(0, c.flag, 0, 0);
        Put(b, 12, c.tag);
        b.push_back(c.extLength);
        // For the 16-byte case this cuts off the length byte just appended at offset 16.
        b.resize(c.fileSize);
        // PutLe32At would lengthen a shorter file and undo the cut.
        if (c.fileSize >= 24) {
            PutLe32At(b, 20, 4096);
        }
        // Length 16 makes the header 28 bytes, so the size is read at 28 - 4 = 24 and the 4096 at
        // offset 20 must be ignored.
        if (c.extLength == 16) {
            PutLe32At(b, 24, 77);
        }
        TempPackage file(b);
        CFile f;
        ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
        PackageReader r(f);
        ASSERT_TRUE(r.ReadKindAndHeader());
        EXPECT_EQ(r.Values().headerLength, c.headerLength) << int(c.flag) << c.tag << c.fileSize;
        EXPECT_EQ(r.Values().soundSize, c.sound) << int(c.flag) << c.tag << c.fileSize;
    }
}

// Seeks before the start of the file are the file layer's error; the reader reports
// them and reads nothing more.
TEST(PackageReader, SeekBeforeStartIsReported) {
    {
        // The kind check reads the last four bytes, which in a three-byte file would start at -1.
        TempPackage file(Bytes{1, 2, 3});
        CFile f;
        ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
        PackageReader r(f);
        EXPECT_FALSE(r.ReadKindAndHeader());
    }
    {
        // Five bytes are enough to find the kind tag, but the eight-byte trailer would start at 5
        // - 8 = -3.
        TempPackage file(Bytes{'x', 'I', 'R', 'D', 'B'});
        CFile f;
        ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
        PackageReader r(f);
        ASSERT_TRUE(r.ReadKindAndHeader());
        EXPECT_EQ(r.Values().imagePackage, 0);
        DbTrailer t;
        EXPECT_FALSE(r.ReadDbTrailer(t));
    }
    {
        // Extension length 244: the 8-bit header length wraps to 0 and the sound size
        // would be read 4 bytes before the start.
        Bytes b = Header(0, 1, 0, 0);
        Put(b, 12, "SNDD");
        b.push_back(244);
        b.resize(40);
        TempPackage file(b);
        CFile f;
        ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
        PackageReader r(f);
        EXPECT_FALSE(r.ReadKindAndHeader());
    }
    {
        // Sound data of 4 bytes right after a header: the sound info would start
        // before the start of the file only with a wrapped header length; with 24
        // it is at offset 16 and readable.
        Bytes b = Header(0, 1, 0, 0);
        Put(b, 12, "SNDD");
        b.push_back(12);
        b.resize(24);
        PutLe32At(b, 20, 4);
        b.resize(40);
        TempPackage file(b);
        CFile f;
        ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
        PackageReader r(f);
        ASSERT_TRUE(r.ReadKindAndHeader());
        std::uint16_t version = 0;
        EXPECT_TRUE(r.ReadSoundInfo(version));
    }
}

TEST(PackageReader, SoundInfoIsDescrambled) {
    Bytes b = SoundExtension4096();
    // The info fills the last 12 bytes of the sound data, here from 1057 + 4096 - 12 = 5141. Its
    // first two bytes are the version, low byte first.
    const std::size_t infoAt = 24 + 1033 + 4096 - 12;
    std::uint8_t info[12] = {0x2A, 0x01, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    ScramblePackageBytes(info, 12);
    std::copy(info, info + 12, b.begin() + static_cast<std::ptrdiff_t>(infoAt));
    TempPackage file(b);
    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead));
    PackageReader r(f);
    ASSERT_TRUE(r.ReadKindAndHeader());
    std::uint16_t version = 0;
    ASSERT_TRUE(r.ReadSoundInfo(version));
    EXPECT_EQ(version, 0x012A);
}

// The cases set the limits at years 2014 to 2114, months 1 to 12 and days 1 to 31. The day is not
// checked against the month, so 20140231 passes.
TEST(PackageFormat, DateStampLimits) {
    struct Case {
        std::uint32_t stamp;
        bool valid;
    };
    const Case cases[] = {
        {20140131, true},
        {20131231, false},
        {20141301, false},
        {20140100, false},
        {20140231, true},
        {21150101, false},
        {21141231, true},
        {2014013, false},
        {201401311, false},
        {0, false},
        {20140001, false},
        {20141232, false},
        {0xFFFFFFFF, false},                           // "-1"
        {static_cast<std::uint32_t>(-2014013), false}, // "-2014013", 8 characters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kendral::protocol::versions::IsValidDateStamp(c.stamp), c.valid) << c.stamp;
    }
}

TEST(PackageFormat, HundredthsStampLimits) {
    EXPECT_TRUE(kendral::protocol::versions::IsValidHundredthsStamp(1));
    EXPECT_TRUE(kendral::protocol::versions::IsValidHundredthsStamp(9999));
    EXPECT_FALSE(kendral::protocol::versions::IsValidHundredthsStamp(0));
    EXPECT_FALSE(kendral::protocol::versions::IsValidHundredthsStamp(10000));
    EXPECT_FALSE(kendral::protocol::versions::IsValidHundredthsStamp(0xFFFFFFFF));
}

// A span is the image padded to 512-byte blocks plus the nine-byte trailer. Padding adds at least
// one byte, so 1 gives 512 + 9 and 1024 gives 1536 + 9.
TEST(PackageFormat, SpansAndKinds) {
    EXPECT_EQ(pkgfmt::ImageSpan(0), 0u);
    EXPECT_EQ(pkgfmt::ImageSpan(1000), 1033u);
    EXPECT_EQ(pkgfmt::ImageSpan(1024), 1545u);
    EXPECT_EQ(pkgfmt::ImageSpan(1), 521u);
    // The padded size is 2^32, so the sum needs 64 bits; in 32 bits it would wrap to 9.
    EXPECT_EQ(pkgfmt::ImageSpan(0xFFFFFFFF), 0x100000000ull + 9);
    const std::uint8_t tags[][4] = {
        {'L', 'R', 'D', 'B'}, {'D', 'F', 'D', 'B'}, {'I', 'R', 'D', 'B'}, {'i', 'R', 'D', 'B'}};
    EXPECT_EQ(pkgfmt::DbKindFromTag(tags[0]), 0);
    EXPECT_EQ(pkgfmt::DbKindFromTag(tags[1]), 1);
    EXPECT_EQ(pkgfmt::DbKindFromTag(tags[2]), 2);
    // Tags are compared with regard to case, and 255 stands for an unknown kind.
    EXPECT_EQ(pkgfmt::DbKindFromTag(tags[3]), 255);
}

} // namespace
