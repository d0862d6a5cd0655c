#include "package/PackageBuilder.h"

#include "package/PackageFormat.h"
#include "package/Scramblers.h"
#include "protocol/Versions.h"

#include <algorithm>

using namespace kendral::package::format;
using kendral::protocol::versions::IsValidDateStamp;
using kendral::protocol::versions::IsValidHundredthsStamp;
using kendral::protocol::versions::StampText;

namespace {

// p must not point into out, because the insertion may move the buffer it is reading from.
void Append(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// Writes exactly n bytes, cutting longer text and filling shorter text with zeros: "AB" with n = 3
// gives 'A', 'B', 0.
void AppendText(std::vector<std::uint8_t>& out, const std::string& s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
    }
}

void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    PutLe32(b, v);
    Append(out, b, 4);
}

// The limits for version and model are those of the word packed in AppendImage: 10 bits hold 0 to
// 1023 and 6 bits hold 0 to 63. Larger values would spill into the neighbouring field or be lost.
// Version 0 fits, so it gives a warning and not an error.
bool CheckImage(const char* name, const ImagePart& img, std::uint64_t maxSize, BuildResult& r) {
    if (img.data.empty()) {
        r.error = std::string(name) + " image is empty";
        return false;
    }
    if (img.data.size() > maxSize) {
        r.error = std::string(name) + " image is too large for its size field";
        return false;
    }
    if (img.version > 1023) {
        r.error = std::string(name) + " image version above 1023";
        return false;
    }
    if (img.model > 63) {
        r.error = std::string(name) + " image model code above 63";
        return false;
    }
    if (img.version == 0) {
        r.warnings.push_back(std::string(name) + " image version 0 is invalid for the readers");
    }
    return true;
}

void AppendImage(std::vector<std::uint8_t>& out, const ImagePart& img, ImageKind kind) {
    const auto size = static_cast<std::uint32_t>(img.data.size());
    out.insert(out.end(), img.data.begin(), img.data.end());
    const std::uint32_t padding = ImageBlocksLength(size) - size;
    std::vector<std::uint8_t> trailer;
    std::uint8_t word[2];
    PutLe16(word, static_cast<std::uint32_t>(img.version) | static_cast<std::uint32_t>(img.model)
                                                                << 10);
    Append(trailer, word, 2);
    AppendText(trailer, img.magic, 4);
    AppendText(trailer, img.tag.empty() ? std::string(ExpectedImageTag(kind), 3) : img.tag, 3);
    // The padding, which no reader looks at, ends with a copy of the trailer where it
    // has room for one: the blocks the download sends then carry the image's version,
    // as a firmware image carries its own, and the virtual device takes it from there.
    out.resize(out.size() + padding, 0);
    if (padding >= trailer.size()) {
        std::copy(trailer.begin(), trailer.end(), out.end() - static_cast<long>(trailer.size()));
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
}

// The size test comes first so that the pointer to the last four bytes stays inside the data.
bool EndsInIrdb(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 4 && TagEquals(bytes.data() + bytes.size() - 4, kDbKindTags[2], 4);
}

} // namespace

// Lays out the data, a 4-byte control group, the 4-byte stamp and the 4-byte kind tag. Doubtful
// input gives warnings and the body is still built; the caller judges whether it is acceptable.
std::vector<std::uint8_t> BuildDbBody(const GpsDbPart& db, std::vector<std::string>& warnings) {
    std::vector<std::uint8_t> body(db.data);
    if (db.padToPacket && body.size() % kDbPacketSize != 0) {
        // For example, 300 bytes leave 300 % 128 = 44, so 84 bytes are added to make 384, three
        // whole packets.
        const std::size_t pad = kDbPacketSize - body.size() % kDbPacketSize;
        body.resize(body.size() + pad, 0xFF);
        warnings.push_back("GPS DB data padded with " + std::to_string(pad) +
                           " bytes of 0xFF to whole packets of 128 bytes");
    } else if (body.size() % kDbPacketSize != 0) {
        warnings.push_back("GPS DB data is not a multiple of 128 bytes: the last " +
                           std::to_string(body.size() % kDbPacketSize) + " bytes are never sent");
    }
    const std::string tag = db.kindTag.empty()
                                ? std::string(DbKindTag(db.kind) ? DbKindTag(db.kind) : "????", 4)
                                : db.kindTag;
    std::uint8_t tagBytes[4] = {};
    for (std::size_t i = 0; i < 4 && i < tag.size(); ++i) {
        tagBytes[i] = static_cast<std::uint8_t>(tag[i]);
    }
    // The scrambling constant follows the kind the readers will find in the tag.
    const std::uint8_t kind = DbKindFromTag(tagBytes);
    ScrambleDbBytes(body.data(), body.size(), kind);

    std::uint8_t control[4] = {};
    PutLe16(control, db.controlWord);
    // The control word is scrambled as a group of its own. The stamp and the tag are appended
    // plain; the tag has to be readable before descrambling, since it decides the constant.
    ScrambleDbBytes(control, 4, kind);
    Append(body, control, 4);
    AppendLe32(body, db.stamp);
    Append(body, tagBytes, 4);

    if (db.controlWord == 0) {
        warnings.push_back("DB control word 0: the download breaks off");
    }
    if ((kind == kDbKindDate || kind == kDbKindFile) && !IsValidDateStamp(db.stamp)) {
        warnings.push_back("DB stamp " + StampText(db.stamp) + " is not a valid date");
    } else if (kind == kDbKindHundredths && !IsValidHundredthsStamp(db.stamp)) {
        warnings.push_back("DB stamp " + StampText(db.stamp) + " is not a version 1..9999");
    } else if (kind == kDbKindUnknown) {
        warnings.push_back("DB kind tag \"" + tag + "\" is unknown: the file will be rejected");
    }
    // Stands apart from the chain above, so a database of another kind gets this warning even when
    // its stamp is valid.
    if (kind != kDbKindFile) {
        warnings.push_back("only a DB of kind IRDB passes the download's trailer test");
    }
    return body;
}

BuildResult BuildImagePackage(const PackageParts& parts) {
    BuildResult r;
    // A part that is not given passes. The first image that fails ends the build, so the result
    // names one error at a time.
    if ((parts.ui && !CheckImage("UI", *parts.ui, kMaxUiSize, r)) ||
        (parts.dsp && !CheckImage("DSP", *parts.dsp, 0xFFFFFFFFull, r)) ||
        (parts.gps && !CheckImage("GPS", *parts.gps, 0xFFFFFFFFull, r))) {
        return r;
    }
    if (parts.gps && parts.gps->data.size() > 0xFFFFFF) {
        r.warnings.push_back("GPS image of 16 MiB or more: \"Open\" reads only 24 bits of its size "
                             "and finds a different layout than the re-parse and the download");
    }

    std::vector<std::uint8_t> soundData;
    if (parts.sound) {
        soundData = parts.sound->data;
        const std::size_t withInfo = soundData.size() + kSoundInfoLength;
        if (parts.sound->padToBlock && withInfo % kSoundBlockSize != 0) {
            // The padding counts the sound info that is appended later: if data and info come to
            // 2500 bytes, 2500 % 1024 = 452 and 572 bytes are added, for a total of 3072.
            const std::size_t pad = kSoundBlockSize - withInfo % kSoundBlockSize;
            soundData.resize(soundData.size() + pad, 0xFF);
            r.warnings.push_back("sound data padded with " + std::to_string(pad) +
                                 " bytes of 0xFF to whole blocks of 1024 bytes");
        } else if (withInfo % kSoundBlockSize != 0) {
            r.warnings.push_back("sound data is not a multiple of 1024 bytes: the last " +
                                 std::to_string(withInfo % kSoundBlockSize) +
                                 " bytes (the sound info among them) are never sent");
        }
        std::uint8_t info[kSoundInfoLength] = {};
        PutLe16(info, parts.sound->version);
        // The sound info is descrambled in groups of 4 from its own start: it must
        // sit on the group boundaries of the whole sound data.
        if (soundData.size() % 4 != 0) {
            soundData.resize(soundData.size() + (4 - soundData.size() % 4), 0xFF);
        }
        Append(soundData, info, kSoundInfoLength);
        // Leaves room for the trailer within 32 bits, although the length field written below
        // counts the data and info without it.
        if (soundData.size() > 0xFFFFFFFFull - kSoundTrailerLength) {
            r.error = "sound data too large";
            return r;
        }
        // Has to come after the padding and the info, because both are scrambled together with the
        // data.
        ScramblePackageBytes(soundData.data(), soundData.size());
    }

    std::vector<std::uint8_t>& out = r.bytes;
    std::uint8_t header[kHeaderLength] = {};
    // The UI size fills bytes 0 to 2 and leaves byte 3 free for the sound flag. The DSP and GPS
    // sizes take four bytes each, and a missing part is written as size 0.
    PutLe24(header, parts.ui ? static_cast<std::uint32_t>(parts.ui->data.size()) : 0);
    header[3] = parts.sound ? 1 : 0;
    PutLe32(header + 4, parts.dsp ? static_cast<std::uint32_t>(parts.dsp->data.size()) : 0);
    PutLe32(header + 8, parts.gps ? static_cast<std::uint32_t>(parts.gps->data.size()) : 0);
    Append(out, header, kHeaderLength);
    if (parts.sound) {
        // Present just when byte 3 of the header is set: 4 bytes of tag, the extension length in
        // one byte with 3 zeros, and the 4-byte sound length, 12 bytes in total.
        Append(out, kSoundTag, 4);
        out.push_back(static_cast<std::uint8_t>(kSoundExtensionLength));
        out.insert(out.end(), 3, 0);
        AppendLe32(out, static_cast<std::uint32_t>(soundData.size()));
    }
    if (parts.ui) {
        AppendImage(out, *parts.ui, ImageKind::Ui);
    }
    if (parts.dsp) {
        AppendImage(out, *parts.dsp, ImageKind::Dsp);
    }
    if (parts.gps) {
        AppendImage(out, *parts.gps, ImageKind::Gps);
    }
    if (parts.sound) {
        out.insert(out.end(), soundData.begin(), soundData.end());
        Append(out, kTrailerMagic, 4);
        Append(out, kSoundTrailerTag, 3);
    }
    if (parts.gpsDb) {
        std::vector<std::uint8_t> body = BuildDbBody(*parts.gpsDb, r.warnings);
        // On this error r.bytes already holds the earlier sections, so a caller must go by ok and
        // not by whether there are bytes.
        if (body.size() > 0xFFFFFFFFull) {
            r.error = "GPS DB too large";
            return r;
        }
        Append(out, kGpsDbMagic, 4);
        out.insert(out.end(), 4, 0);
        // The length covers the whole body, including the 12 bytes of control group, stamp and
        // tag.
        AppendLe32(out, static_cast<std::uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    // Tested on the finished bytes, as a DB section ends in its kind tag and a database of kind
    // IRDB leads here. The added zeros lie outside the length recorded for the section.
    if (EndsInIrdb(out)) {
        out.insert(out.end(), 4, 0);
        r.warnings.push_back("the package would end in \"IRDB\" and be read as a database file: "
                             "4 zero bytes appended after the last section");
    }
    r.ok = true;
    return r;
}

BuildResult BuildDatabaseFile(const GpsDbPart& db) {
    BuildResult r;
    std::uint8_t tag[4] = {};
    const std::string t =
        db.kindTag.empty() && DbKindTag(db.kind) ? std::string(DbKindTag(db.kind), 4) : db.kindTag;
    for (std::size_t i = 0; i < 4 && i < t.size(); ++i) {
        tag[i] = static_cast<std::uint8_t>(t[i]);
    }
    // The kind is judged from the tag bytes that will be written, so an explicit kindTag counts
    // here even if db.kind says otherwise.
    if (DbKindFromTag(tag) != kDbKindFile) {
        r.error = "a database file must be of kind IRDB (it is recognised by its last four bytes)";
        return r;
    }
    // The file is the body alone, without the magic and length that precede it in a package, so
    // the tag forms its last four bytes.
    r.bytes = BuildDbBody(db, r.warnings);
    // The kind note of BuildDbBody does not apply here.
    r.ok = true;
    return r;
}
