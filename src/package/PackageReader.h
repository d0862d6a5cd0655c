#pragma once
#include "package/PackageFormat.h"
#include "platform/CFile.h"

#include <array>
#include <cstdint>

namespace kendral::package {

// What the readers take from a package file (the package values).
struct PackageValues {
    std::uint8_t imagePackage = 0; // 1 image package, 0 database file
    std::uint32_t uiSize = 0;
    std::uint32_t dspSize = 0;
    std::uint32_t gpsSize = 0;
    std::uint32_t soundSize = 0;
    std::uint8_t soundFlag = 0;
    std::uint8_t headerLength = 0;
    // Image package: DB length from the GPS DB header, 0 without a GPS DB section.
    // Database file: the file's length (its low 32 bits).
    std::uint32_t dbLength = 0;
};

// A decoded 9-byte image trailer. A short read never matches: fields whose bytes did
// not come count as absent.
struct ImageTrailer {
    std::uint32_t bytesRead = 0;
    bool hasMagic = false; // bytes 2-5 are "DRSW"
    std::uint16_t version = 0;
    std::uint8_t model = 0;
    std::array<std::uint8_t, 3> tag{};
    bool tagComplete = false; // all three tag bytes came

    bool VersionValid() const { return version != 0; }
    bool TagIs(const char* expected) const {
        return tagComplete && kendral::package::format::TagEquals(tag.data(), expected, 3);
    }
};

// The last 8 bytes of a DB body: the DB stamp and the DB kind tag.
struct DbTrailer {
    std::uint32_t bytesRead = 0;
    std::uint32_t stamp = 0;
    std::uint8_t kind = kendral::package::format::kDbKindUnknown;
};

// Which GPS size field the header read takes: the whole 32-bit field, or only its
// low three bytes (bytes 8-10, as the Open inspection does).
enum class GpsSizeWidth { Bits32, Bits24 };

// The format readers over an open file. They only seek and read; they never write.
// Every operation that can seek before the start of the file returns false when it
// did (the file error of the file layer); the caller then stops reading.
class PackageReader {
  public:
    explicit PackageReader(kendral::platform::CFile& file) : m_file(file) {}

    // The kind test by the last four bytes, and for an image package the package
    // header (with ReadSoundExtension and LocateGpsDb).
    bool ReadKindAndHeader(GpsSizeWidth width = GpsSizeWidth::Bits32);

    // The kind test alone: "IRDB" as the last four bytes makes a database file.
    bool TellKind();
    // The package header from offset 0, then ReadSoundExtension and LocateGpsDb.
    bool ReadPackageHeader(GpsSizeWidth width = GpsSizeWidth::Bits32);
    // Called with the file at offset 12: sets the sound size and, when the extension
    // is present, raises the header length (8-bit arithmetic).
    bool ReadSoundExtension(std::uint8_t soundFlag);
    // Offset C of the GPS DB section from the raw sizes; runs CheckGpsDbHeader there
    // and puts the file position back. Returns the DB length.
    std::uint32_t LocateGpsDb();
    // Tests for "GPSD" at offset; sets and returns the DB length (0 when none).
    std::uint32_t CheckGpsDbHeader(std::uint64_t offset);

    // Reads the trailer of an image whose size is not 0.
    bool ReadImageTrailer(kendral::package::format::ImageKind kind, ImageTrailer& out);
    // Reads and descrambles the sound info; its bytes 0-1 are the sound version.
    bool ReadSoundInfo(std::uint16_t& version);
    // Reads the DB stamp and kind tag, 8 bytes before the end of the DB body.
    bool ReadDbTrailer(DbTrailer& out);

    const PackageValues& Values() const { return m_values; }
    PackageValues& Values() { return m_values; }

    std::uint32_t ImageSize(kendral::package::format::ImageKind kind) const;
    std::uint64_t ImageStart(kendral::package::format::ImageKind kind) const;
    std::uint64_t ImageTrailerOffset(kendral::package::format::ImageKind kind) const;
    // P: the start of the sound data (the end of the last image).
    std::uint64_t SoundDataOffset() const;
    // C: the start of the GPS DB section.
    std::uint64_t GpsDbOffset() const;
    // Start of the DB body: C + 12 in an image package, 0 in a database file.
    std::uint64_t DbBodyOffset() const;

  private:
    bool SeekTo(std::int64_t offset);
    // Reads up to n bytes into a zeroed buffer; returns how many came.
    std::uint32_t ReadZeroed(std::uint8_t* buf, std::uint32_t n);

    kendral::platform::CFile& m_file;
    PackageValues m_values;
};

} // namespace kendral::package
