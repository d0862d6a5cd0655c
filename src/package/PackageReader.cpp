/*
 * Decodes the layout of a package file through seeks and short reads, keeping what it finds in one
 * shared set of values. The kind test comes first, and for an image package the header, sound
 * extension and GPS DB header follow in that order. Section offsets are not stored but worked out
 * from those values on each call, so the trailer and sound readers give sensible results only
 * after the header read. A missing section leaves a size of 0, while a failed seek is returned as
 * false.
 */
#include "package/PackageReader.h"
#include "package/Scramblers.h"

#include <cstring>

using kendral::platform::CFile;

namespace kendral::package {

using namespace kendral::package::format;

bool PackageReader::SeekTo(std::int64_t offset) {
    return m_file.Seek(offset, CFile::begin) >= 0;
}

// Bytes past the end of the file come out as 0, so callers that ignore the count still decode
// defined numbers.
std::uint32_t PackageReader::ReadZeroed(std::uint8_t* buf, std::uint32_t n) {
    std::memset(buf, 0, n);
    return m_file.Read(buf, n);
}

bool PackageReader::ReadKindAndHeader(GpsSizeWidth width) {
    if (!TellKind()) {
        return false;
    }
    return m_values.imagePackage ? ReadPackageHeader(width) : true;
}

bool PackageReader::TellKind() {
    // A file of fewer than 4 bytes fails here, before any value has been changed.
    if (m_file.Seek(-4, CFile::end) < 0) {
        return false;
    }
    std::uint8_t tail[4];
    const std::uint32_t n = ReadZeroed(tail, 4);
    if (n == 4 && TagEquals(tail, kDbKindTags[kDbKindFile], 4)) {
        m_values.imagePackage = 0;
        m_values.dbLength = static_cast<std::uint32_t>(m_file.GetLength());
        // With all section sizes 0, a database file shows no images and no sound to code that goes
        // by the sizes.
        m_values.uiSize = m_values.dspSize = m_values.gpsSize = m_values.soundSize = 0;
        return true;
    }
    m_values.imagePackage = 1;
    return true;
}

bool PackageReader::ReadPackageHeader(GpsSizeWidth width) {
    if (!SeekTo(0)) {
        return false;
    }
    std::uint8_t b[4];
    ReadZeroed(b, 4);
    // The first four bytes hold two fields: 00 02 00 01 gives a UI size of 512 and sound flag 1.
    m_values.uiSize = Le24(b);
    m_values.soundFlag = b[3];
    ReadZeroed(b, 4);
    m_values.dspSize = Le32(b);
    ReadZeroed(b, 4);
    // The widths differ only when byte 11 is not 0: 00 10 00 01 gives 4096 with Bits24 and
    // 16781312 with Bits32.
    m_values.gpsSize = width == GpsSizeWidth::Bits24 ? Le24(b) : Le32(b);
    // Set afresh on each header read, because ReadSoundExtension adds to it.
    m_values.headerLength = static_cast<std::uint8_t>(kHeaderLength);
    // The three reads above leave the file at offset 12 only when all 12 bytes
    // came; the extension is read from its own offset in any case.
    if (!SeekTo(kSoundExtensionOffset)) {
        return false;
    }
    if (!ReadSoundExtension(m_values.soundFlag)) {
        return false;
    }
    // Comes last because the DB offset depends on the header length, the image sizes and the sound
    // size.
    LocateGpsDb();
    return true;
}

// True with a sound size of 0 means there is no extension; false is kept for a failed seek.
bool PackageReader::ReadSoundExtension(std::uint8_t soundFlag) {
    m_values.soundSize = 0;
    if (soundFlag != 1) {
        return true;
    }
    std::uint8_t ext[5];
    // All five bytes must come: a cut-off extension is no extension.
    if (ReadZeroed(ext, 5) != 5 || !TagEquals(ext, kSoundTag, 4)) {
        return true;
    }
    // The sound size is the last four bytes of the extended header. An extension length of 12
    // gives a header of 24 and a size field at offset 20. A sum that wraps to less than 4 makes
    // the seek negative and ends in the file error.
    m_values.headerLength = static_cast<std::uint8_t>(m_values.headerLength + ext[4]);
    if (!SeekTo(static_cast<std::int64_t>(m_values.headerLength) - 4)) {
        return false;
    }
    std::uint8_t b[4];
    ReadZeroed(b, 4);
    m_values.soundSize = Le32(b);
    return true;
}

std::uint32_t PackageReader::LocateGpsDb() {
    const std::uint64_t pos = m_file.GetPosition();
    // A failed seek to the DB section is not passed on as a file error; it just leaves the DB
    // length 0.
    CheckGpsDbHeader(GpsDbOffset());
    SeekTo(static_cast<std::int64_t>(pos));
    return m_values.dbLength;
}

std::uint32_t PackageReader::CheckGpsDbHeader(std::uint64_t offset) {
    // Cleared first, so each early return means no GPS DB.
    m_values.dbLength = 0;
    if (!SeekTo(static_cast<std::int64_t>(offset))) {
        return 0;
    }
    std::uint8_t h[kDbHeaderLength];
    if (ReadZeroed(h, kDbHeaderLength) < kDbHeaderLength || !TagEquals(h, kGpsDbMagic, 4)) {
        return 0;
    }
    m_values.dbLength = Le32(h + 8);
    return m_values.dbLength;
}

std::uint32_t PackageReader::ImageSize(ImageKind kind) const {
    switch (kind) {
    case ImageKind::Ui:
        return m_values.uiSize;
    case ImageKind::Dsp:
        return m_values.dspSize;
    case ImageKind::Gps:
        break;
    }
    return m_values.gpsSize;
}

// Sections lie back to back, and an absent image has span 0. With a 12-byte header and a UI size
// of 1000, the UI takes 1024 + 9 bytes and the DSP starts at 1045.
std::uint64_t PackageReader::ImageStart(ImageKind kind) const {
    std::uint64_t start = m_values.headerLength;
    if (kind == ImageKind::Ui) {
        return start;
    }
    start += ImageSpan(m_values.uiSize);
    if (kind == ImageKind::Dsp) {
        return start;
    }
    return start + ImageSpan(m_values.dspSize);
}

std::uint64_t PackageReader::ImageTrailerOffset(ImageKind kind) const {
    return ImageStart(kind) + ImageBlocksLength(ImageSize(kind));
}

std::uint64_t PackageReader::SoundDataOffset() const {
    return ImageStart(ImageKind::Gps) + ImageSpan(m_values.gpsSize);
}

std::uint64_t PackageReader::GpsDbOffset() const {
    std::uint64_t c = SoundDataOffset();
    // The 7-byte sound trailer exists only together with sound data.
    if (m_values.soundSize != 0) {
        c += static_cast<std::uint64_t>(m_values.soundSize) + kSoundTrailerLength;
    }
    return c;
}

std::uint64_t PackageReader::DbBodyOffset() const {
    return m_values.imagePackage ? GpsDbOffset() + kDbHeaderLength : 0;
}

bool PackageReader::ReadImageTrailer(ImageKind kind, ImageTrailer& out) {
    out = ImageTrailer{};
    if (!SeekTo(static_cast<std::int64_t>(ImageTrailerOffset(kind)))) {
        return false;
    }
    std::uint8_t t[kImageTrailerLength];
    out.bytesRead = ReadZeroed(t, kImageTrailerLength);
    out.hasMagic = out.bytesRead >= 6 && TagEquals(t + 2, kTrailerMagic, 4);
    // Ten bits of version and six of model share two bytes: 2C 09 gives version 300 and model 2.
    out.version = static_cast<std::uint16_t>(t[0] | (t[1] & 3u) << 8);
    out.model = static_cast<std::uint8_t>(t[1] >> 2);
    out.tag = {t[6], t[7], t[8]};
    out.tagComplete = out.bytesRead == kImageTrailerLength;
    return true;
}

bool PackageReader::ReadSoundInfo(std::uint16_t& version) {
    // The sound info is the last 12 bytes of the sound data itself, ahead of the sound trailer.
    const std::int64_t at = static_cast<std::int64_t>(SoundDataOffset()) +
                            static_cast<std::int64_t>(m_values.soundSize) -
                            static_cast<std::int64_t>(kSoundInfoLength);
    if (!SeekTo(at)) {
        return false;
    }
    std::uint8_t info[kSoundInfoLength];
    ReadZeroed(info, kSoundInfoLength);
    DescramblePackageBytes(info, kSoundInfoLength);
    version = static_cast<std::uint16_t>(Le16(info));
    return true;
}

bool PackageReader::ReadDbTrailer(DbTrailer& out) {
    out = DbTrailer{};
    if (m_values.imagePackage) {
        // The body starts 12 bytes into the section, so 8 bytes before its end is C + 12 + length
        // - 8, or C + length + 4.
        if (!SeekTo(static_cast<std::int64_t>(GpsDbOffset() + m_values.dbLength + 4))) {
            return false;
        }
    } else if (m_file.Seek(-8, CFile::end) < 0) {
        return false;
    }
    std::uint8_t t[8];
    out.bytesRead = ReadZeroed(t, 8);
    out.stamp = Le32(t);
    out.kind = out.bytesRead == 8 ? DbKindFromTag(t + 4) : kDbKindUnknown;
    return true;
}

} // namespace kendral::package
