/*
 * Builds a report on a package file that keeps two judgements apart: findings, as the readers
 * would see the file, and checks, as a download would meet it. The kind and header are read first,
 * then images, sound and DB, each step adding to the one report that later steps rely on. A file
 * error in the header, the sound info or the DB trailer ends the work early, with the report
 * holding what was gathered so far. The verdicts on readers and device models are drawn only at
 * the end, from the finished report.
 */
#include "package/PackageReport.h"

#include "package/PackageDisplay.h"
#include "package/Scramblers.h"
#include "protocol/ModelTable.h"
#include "protocol/Versions.h"

#include <cstring>

using kendral::package::GpsSizeWidth;
using kendral::package::PackageReader;
using kendral::platform::CFile;

namespace pkgdisplay = kendral::package::display;

using namespace kendral::package::format;
using kendral::protocol::versions::IsValidDateStamp;
using kendral::protocol::versions::IsValidHundredthsStamp;
using kendral::protocol::versions::StampText;
namespace models = kendral::protocol::models;

namespace {

// Each byte gives exactly one character, so a damaged tag keeps its length: 'S', 0, 'B' becomes
// "S?B".
std::string Printable(const std::uint8_t* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
    }
    return s;
}

// Reads n bytes at offset into a zeroed buffer; returns how many came.
std::uint32_t ReadAt(CFile& f, std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) {
    std::memset(buf, 0, n);
    // A failed seek counts as no bytes read, so callers need to test only the count.
    if (f.Seek(static_cast<std::int64_t>(offset), CFile::begin) < 0) {
        return 0;
    }
    return f.Read(buf, n);
}

void Check(PackageReport& r, const char* part, bool pass, const std::string& detail) {
    r.downloadChecks.push_back({part, pass, detail});
}

// The download's model check (image package), the model without GPS and the DB
// decision, for one device model code.
bool DownloadAccepts(const PackageReport& r, int device) {
    // A database file skips the model and GPS tests and is decided by its DB kind alone.
    if (r.values.imagePackage) {
        if (models::CheckPackageModel(r.model, device) != models::PackageVerdict::kAccepted) {
            return false;
        }
        // A GPS image rules out a device without GPS even when the model check accepts the
        // package.
        if (r.images[2].present && !models::HasGps(device)) {
            return false;
        }
    }
    // Without a DB the tests above decide alone. With one, any verdict other than these two
    // refuses the device.
    if (r.db.present) {
        const models::DbVerdict v = models::CheckDbKind(device, r.db.trailer.kind);
        return v == models::DbVerdict::kCompareStamps ||
               v == models::DbVerdict::kWriteWithoutComparing;
    }
    return true;
}

// Start and span are filled in for absent images too, where the span is 0. The sizes come from the
// reader, so its header read must have gone through.
void ReadImages(PackageReader& reader, PackageReport& r) {
    const ImageKind kinds[3] = {ImageKind::Ui, ImageKind::Dsp, ImageKind::Gps};
    for (int i = 0; i < 3; ++i) {
        ReportImage& img = r.images[i];
        img.kind = kinds[i];
        img.size = reader.ImageSize(img.kind);
        img.present = img.size != 0;
        img.start = reader.ImageStart(img.kind);
        img.span = ImageSpan(img.size);
        if (!img.present) {
            continue;
        }
        img.trailerOffset = reader.ImageTrailerOffset(img.kind);
        // Counts the padding as well: a size of 1000 makes 2 blocks, and a size of exactly 1024
        // makes 3.
        img.blocks = static_cast<std::uint32_t>(ImageBlocksLength(img.size) / kBlockSize);
        // The result is not needed: a failed seek leaves a cleared trailer, which JudgeImages then
        // reports as one without "DRSW".
        reader.ReadImageTrailer(img.kind, img.trailer);
        // A tag that was cut off gives an empty text instead of a partial one.
        img.tagText = Printable(img.trailer.tag.data(), img.trailer.tagComplete ? 3 : 0);
    }
}

// Works on what ReadImages stored and does no reading. The flag in a finding says whether it makes
// the readers reject the file; the matching check is the download's view, and the two can differ.
void JudgeImages(PackageReport& r) {
    for (int i = 0; i < 3; ++i) {
        const ReportImage& img = r.images[i];
        const char* name = ImageName(img.kind);
        const char* expected = ExpectedImageTag(img.kind);
        if (!img.present) {
            continue;
        }
        if (i == 0) {
            // Only the UI trailer sets the model. Without "DRSW" its model bits mean nothing, so
            // the earlier value stays.
            r.model = img.trailer.hasMagic ? img.trailer.model : r.model;
        }
        if (!img.trailer.hasMagic) {
            r.readerFindings.push_back({std::string(name) + " trailer without \"DRSW\"", true});
            Check(r, name, false, "trailer without \"DRSW\": \"File incorrect!\"");
            // The version and tag of a trailer without "DRSW" are not judged, which keeps it to
            // one finding and one check.
            continue;
        }
        if (!img.trailer.VersionValid()) {
            // Version 0 counts against the readers only; the download check below does not look at
            // it.
            r.readerFindings.push_back({std::string(name) + " version 0", true});
        }
        const bool tagOk = img.trailer.TagIs(expected);
        if (!tagOk) {
            r.readerFindings.push_back({std::string(name) + " tag \"" + img.tagText +
                                            "\" instead of \"" + std::string(expected, 3) + "\"",
                                        true});
        }
        if (!tagOk) {
            Check(r, name, false, "tag is not \"" + std::string(expected, 3) + "\": broken off");
        } else if (img.blocks > 0xFFFF) {
            // The largest size that passes is 33553919 bytes, which makes 65535 blocks. A UI image
            // cannot get here, as its 24-bit size makes at most 32768.
            Check(r, name, false, "more than 65535 blocks: the block count cannot be agreed");
        } else {
            Check(r, name, true, std::to_string(img.blocks) + " blocks of 512 bytes");
        }
    }
}

// Needs the values copied from the reader and the download's own sound size, both set by
// InspectPackageFile. One check is recorded, for the first condition that fails.
void ReadSound(CFile& f, PackageReader& reader, PackageReport& r) {
    ReportSound& s = r.sound;
    s.size = r.values.soundSize;
    s.present = s.size != 0;
    s.offset = reader.SoundDataOffset();
    if (!s.present) {
        return;
    }
    if (!reader.ReadSoundInfo(s.version)) {
        r.fileError = true;
        return;
    }
    // Only whole blocks are sent: 3000 bytes make 2 blocks and leave 952 unsent.
    s.blocks = s.size / kSoundBlockSize;
    s.unsentBytes = s.size % kSoundBlockSize;
    std::uint8_t t[kSoundTrailerLength];
    // The trailer directly follows the sound data: four magic bytes, then the three-byte tag.
    const auto n = ReadAt(f, s.offset + s.size, t, kSoundTrailerLength);
    s.trailerOk = n == kSoundTrailerLength && TagEquals(t, kTrailerMagic, 4) &&
                  TagEquals(t + 4, kSoundTrailerTag, 3);
    // The readers take the size from the end of the extended header, the download from offset 20.
    // The two places coincide for an extension length of 12; with 16 the readers look at offset
    // 24.
    if (r.downloadSoundSize != s.size) {
        Check(r, "sound", false,
              "the download takes the sound data size from offset 20 (" +
                  std::to_string(r.downloadSoundSize) + "), the readers " + std::to_string(s.size));
    } else if (!s.trailerOk) {
        Check(r, "sound", false, "no \"DRSW\" \"SDB\" sound trailer behind the sound data");
    } else if (s.blocks > 0xFFFF) {
        Check(r, "sound", false, "more than 65535 blocks of 1024 bytes");
    } else {
        std::string detail = std::to_string(s.blocks) + " blocks of 1024 bytes";
        if (s.unsentBytes) {
            detail += "; the last " + ByteCount(s.unsentBytes) +
                      (s.unsentBytes == 1 ? " is" : " are") + " not sent";
        }
        Check(r, "sound", true, detail);
    }
}

// Records the stamp and kind first, as the readers see them, and then tests the body as the
// download does. The length tests return early because the steps after them compute offsets from
// that length.
void ReadDb(CFile& f, PackageReader& reader, PackageReport& r) {
    ReportDb& db = r.db;
    db.length = r.values.dbLength;
    db.present = db.length != 0;
    db.sectionOffset = r.values.imagePackage ? reader.GpsDbOffset() : 0;
    db.bodyOffset = reader.DbBodyOffset();
    if (!db.present) {
        return;
    }
    if (!reader.ReadDbTrailer(db.trailer)) {
        r.fileError = true;
        return;
    }
    // ReadDbTrailer has already failed for a database file shorter than 8 bytes, so the
    // subtraction from the file length below cannot wrap.
    std::uint8_t tail[8];
    std::memset(tail, 0, sizeof tail);
    // Tag text for the report: the 4 bytes the kind was taken from.
    const std::uint64_t trailerAt =
        r.values.imagePackage ? db.sectionOffset + db.length + 4 : r.fileLength - 8;
    const auto n = ReadAt(f, trailerAt, tail, 8);
    db.tagText = Printable(tail + 4, n >= 8 ? 4 : 0);
    db.stampText = StampText(db.trailer.stamp);
    switch (db.trailer.kind) {
    case kDbKindDate:
    case kDbKindFile:
        db.stampValid = IsValidDateStamp(db.trailer.stamp);
        db.stampDisplay = pkgdisplay::DbStamp(db.trailer.kind, db.trailer.stamp);
        // Too few or too many digits make the readers reject the file, while eight digits that
        // form no valid date are only noted.
        if (db.stampText.size() != 8) {
            r.readerFindings.push_back({"date stamp " + db.stampText + " is not 8 digits", true});
        } else if (!db.stampValid) {
            r.readerFindings.push_back(
                {"date stamp " + db.stampText + " is not a valid date", false});
        }
        break;
    case kDbKindHundredths:
        db.stampValid = IsValidHundredthsStamp(db.trailer.stamp);
        db.stampDisplay = pkgdisplay::DbStamp(db.trailer.kind, db.trailer.stamp);
        if (!db.stampValid) {
            // An out-of-range version stamp is noted without making the readers reject the file.
            r.readerFindings.push_back(
                {"version stamp " + db.stampText + " is not 1..9999", false});
        }
        break;
    default:
        // A trailer that came short also lands here, because its kind is then set to unknown.
        db.stampDisplay = pkgdisplay::kRejectedDb;
        r.readerFindings.push_back({"unknown DB kind tag \"" + db.tagText + "\"", true});
        break;
    }

    // The download's checks of the DB body.
    const std::uint64_t bodyEnd = db.bodyOffset + db.length;
    // Must come before the control word and the packet count, which both subtract 12 from the
    // length.
    if (db.length < kDbTrailerLength) {
        Check(r, "GPS DB", false, "DB length below 12");
        return;
    }
    if (bodyEnd > r.fileLength) {
        Check(r, "GPS DB", false, "the DB body runs past the end of the file");
        return;
    }
    std::uint8_t control[4];
    // The control word opens the 12-byte DB trailer, ahead of the stamp and the kind tag.
    db.controlRead = ReadAt(f, bodyEnd - kDbTrailerLength, control, 4) == 4;
    // Descrambling depends on the DB kind, so the trailer has to be read before this.
    DescrambleDbBytes(control, 4, db.trailer.kind);
    db.controlWord = static_cast<std::uint16_t>(Le16(control));
    // The DB trailer is not part of the packets: a length of 1100 leaves 1088 bytes, which make 8
    // packets with 64 bytes over.
    db.packets = (db.length - kDbTrailerLength) / kDbPacketSize;
    // Of the three known kinds only "IRDB" can pass, though the readers know them all.
    if (db.controlWord == 0) {
        Check(r, "GPS DB", false, "DB control word 0: broken off");
    } else if (db.trailer.kind != kDbKindFile) {
        Check(r, "GPS DB", false, "the kind tag is not \"IRDB\": broken off before the erase");
    } else if (db.packets > 0xFFFF) {
        Check(r, "GPS DB", false, "more than 65535 packets: the packet count cannot be agreed");
    } else {
        std::string detail = std::to_string(db.packets) + " packets of 128 bytes";
        const std::uint32_t rest = (db.length - kDbTrailerLength) % kDbPacketSize;
        if (rest) {
            detail += "; the last " + ByteCount(rest) + " of DB data " +
                      (rest == 1 ? "is" : "are") + " not sent";
        }
        Check(r, "GPS DB", true, detail);
    }
}

} // namespace

// A file that cannot be opened gives a report with nothing filled in. The kind test and the header
// read are called separately so that the report can tell a failure before the kind was known from
// one after it.
PackageReport InspectPackageFile(const std::string& path) {
    PackageReport r;
    CFile f;
    if (!f.Open(path, CFile::modeRead | CFile::typeBinary)) {
        return r;
    }
    r.opened = true;
    r.fileLength = f.GetLength();
    PackageReader reader(f);
    r.kindKnown = reader.TellKind();
    if (!r.kindKnown ||
        (reader.Values().imagePackage == 1 && !reader.ReadPackageHeader(GpsSizeWidth::Bits32))) {
        r.fileError = true;
        // Copied on failure too, so that the report shows the values read before the error.
        r.values = reader.Values();
        return r;
    }
    // The steps below read this copy, so it must be taken after the header read and before them.
    r.values = reader.Values();
    if (r.values.imagePackage) {
        std::uint8_t ext[12];
        // The extension is read again because the reader keeps neither its length nor the field at
        // offset 20.
        const auto n = ReadAt(f, kSoundExtensionOffset, ext, 12);
        if (r.values.soundFlag == 1 && n >= 5 && TagEquals(ext, kSoundTag, 4)) {
            r.extensionLength = ext[4];
            // Byte 8 of the extension is file offset 20. If the extension is cut off before its
            // 12th byte, the size counts as 0.
            r.downloadSoundSize = n >= 12 ? Le32(ext + 8) : 0;
        }
        if (r.fileLength < 27) {
            // Recorded as a failed check only; the sections are still read, so the report can say
            // more about the file.
            Check(r, "file", false, "fewer than 27 bytes: \"File incorrect!\"");
        }
        ReadImages(reader, r);
        JudgeImages(r);
        ReadSound(f, reader, r);
        if (r.fileError) {
            return r;
        }
    }
    ReadDb(f, reader, r);
    if (r.fileError) {
        return r;
    }
    // Model 255 stands for no model and gets an empty name instead of a placeholder.
    r.modelName = r.model == 255 ? "" : pkgdisplay::ModelName(r.model);
    // A single rejecting finding is enough to turn this off; failed download checks have no say in
    // it.
    r.readersAccept = true;
    for (const auto& finding : r.readerFindings) {
        r.readersAccept = r.readersAccept && !finding.rejects;
    }
    // Runs after all sections, since the decision uses the model, the presence of the GPS image
    // and the DB kind.
    for (int device : {0, 1, 3, 4, 7, 8, 9}) {
        if (DownloadAccepts(r, device)) {
            r.acceptingDeviceModels.push_back(device);
        }
    }
    const bool anyModel = !r.acceptingDeviceModels.empty();
    Check(r, "model", anyModel,
          anyModel ? "accepted for the device models listed"
                   : "no device model accepts this package");
    return r;
}
