// The package inspection: the Open inspection ("Open") and the re-parse.
#include "package/PackageCheck.h"

#include "package/PackageDisplay.h"
#include "protocol/Versions.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

using kendral::package::DbTrailer;
using kendral::package::GpsSizeWidth;
using kendral::package::ImageTrailer;
using kendral::package::PackageReader;
using kendral::package::PackageValues;
using kendral::platform::CFile;

namespace pkgdisplay = kendral::package::display;
namespace pkgfmt = kendral::package::format;

using pkgfmt::ImageKind;

namespace {

// One row of the table that drives ImageStepFor: the image to look at, the window field it fills
// and, as a pointer to member, the version string of the result it sets. withDot picks both the
// placeholder and the version format that end in a dot.
struct ImageStep {
    ImageKind kind;
    PackageField field;
    bool withDot;
    std::optional<std::string> PackageInspection::*versionText;
};

// The row order is the order in which the steps append to shown, so moving a row changes the
// sequence the window plays back.
constexpr ImageStep kImageSteps[] = {
    {ImageKind::Ui, PackageField::Ui, true, &PackageInspection::uiVersion},
    {ImageKind::Dsp, PackageField::Dsp, true, &PackageInspection::dspVersion},
    {ImageKind::Gps, PackageField::Gps, false, &PackageInspection::gpsVersion},
};

// One inspection of one open file.
class Inspector {
  public:
    Inspector(PackageInspection& result, CFile& file, InspectionRules rules)
        : m_r(result), m_reader(file), m_rules(rules) {}

    // The kind test and the package header.
    bool ReadHeader() {
        m_r.kindRead = m_reader.TellKind();
        const bool ok = m_r.kindRead && (m_reader.Values().imagePackage == 0 ||
                                         m_reader.ReadPackageHeader(m_rules == InspectionRules::Open
                                                                        ? GpsSizeWidth::Bits24
                                                                        : GpsSizeWidth::Bits32));
        m_r.values = m_reader.Values();
        return ok;
    }

    // The image, sound and DB steps and the end step. False after a file error.
    bool RunSteps() {
        // Stays 255 until a UI trailer with the right magic replaces it.
        m_r.fileModel = 255;
        for (const ImageStep& step : kImageSteps) {
            // False means a failed seek, not a bad file. A rejection only clears m_accepted, so
            // the remaining steps still run and still collect their versions.
            if (!ImageStepFor(step)) {
                return false;
            }
        }
        if (!SoundStep() || !DbStep()) {
            return false;
        }
        // Must come last: its placeholders are appended after the texts of the steps and so
        // replace them in the window.
        EndStep();
        return true;
    }

    // Meaningful only after RunSteps has returned true.
    bool Accepted() const { return m_accepted; }

    // The file layer's report of a failed seek.
    void ReportFileError(const std::string& path) {
        m_r.shown.push_back(
            {InspectionShow::Kind::SeekFailed, PackageField::Model, "Seek failed on " + path});
    }

  private:
    void SetText(PackageField field, const std::string& text) {
        m_r.shown.push_back({InspectionShow::Kind::Text, field, text});
    }
    void NotCorrect() {
        m_r.shown.push_back({InspectionShow::Kind::NotCorrectNotice, PackageField::Model,
                             pkgdisplay::kNotCorrectFile});
    }

    // Tests magic, version and tag in that order. A failure of the first two ends the step with no
    // version recorded; a wrong tag does not, so the version is still shown and stored.
    bool ImageStepFor(const ImageStep& step) {
        const bool ui = step.kind == ImageKind::Ui;
        // An image of size 0 has no trailer to read, and its absence does not reject the file. A
        // database file takes this branch for all three images, because TellKind sets their sizes
        // to 0.
        if (m_reader.ImageSize(step.kind) == 0) {
            if (ui) {
                SetText(PackageField::Model, "");
            }
            SetText(step.field,
                    step.withDot ? pkgdisplay::kAbsentVersionDot : pkgdisplay::kAbsentVersion);
            return true;
        }
        ImageTrailer t;
        if (!m_reader.ReadImageTrailer(step.kind, t)) {
            return false;
        }
        if (!t.hasMagic) {
            m_accepted = false;
            return true;
        }
        if (ui) {
            // Taken before the version test, so a UI trailer with version 0 still leaves its model
            // in the result.
            m_r.fileModel = t.model;
            SetText(PackageField::Model, pkgdisplay::ModelName(t.model));
            // The placeholder doubles as the sign of a code without a name. The text is already
            // queued as "___"; only the stored code changes to 0.
            if (pkgdisplay::ModelName(t.model) == pkgdisplay::kRejectedModel &&
                m_rules == InspectionRules::Open) {
                m_r.fileModel = 0;
            }
        }
        if (!t.VersionValid()) {
            m_accepted = false;
            return true;
        }
        // A tag cut off by the end of the file fails here too: a read of 6 to 8 bytes can pass the
        // magic test, but TagIs wants all 9. By the Open rules a wrong GPS tag brings the notice
        // and the file can still be accepted.
        if (!t.TagIs(pkgfmt::ExpectedImageTag(step.kind))) {
            if (step.kind == ImageKind::Gps && m_rules == InspectionRules::Open) {
                NotCorrect();
            } else {
                m_accepted = false;
            }
        }
        SetText(step.field, pkgdisplay::ImageVersion(t.version, step.withDot));
        m_r.*step.versionText = std::to_string(t.version);
        // By the Open rules only the DSP and GPS images get here. The entry stays in shown even
        // when a later step rejects the file.
        if (!ui || m_rules == InspectionRules::Reparse) {
            m_r.shown.push_back(
                {InspectionShow::Kind::EnableStartDownload, PackageField::Model, ""});
        }
        return true;
    }

    // Adds nothing to shown: the sound version goes into the result alone.
    bool SoundStep() {
        if (m_r.values.soundSize == 0 || m_r.values.imagePackage == 0) {
            return true;
        }
        std::uint16_t version = 0;
        if (!m_reader.ReadSoundInfo(version)) {
            return false;
        }
        m_r.soundVersion = std::to_string(version);
        return true;
    }

    bool DbStep() {
        if (m_r.values.dbLength == 0) {
            SetText(PackageField::Db, pkgdisplay::kAbsentDb);
            return true;
        }
        DbTrailer t;
        if (!m_reader.ReadDbTrailer(t)) {
            return false;
        }
        m_r.dbKind = t.kind;
        const std::string text = kendral::protocol::versions::StampText(t.stamp);
        switch (t.kind) {
        case pkgfmt::kDbKindDate:
        case pkgfmt::kDbKindFile:
            m_r.dbVersion = text;
            // A stamp text of another length rejects the whole file. One of eight characters that
            // is no valid date only brings the notice and the placeholder, and the file can still
            // be accepted.
            if (text.size() != 8) {
                m_accepted = false;
            } else if (!kendral::protocol::versions::IsValidDateStamp(t.stamp)) {
                NotCorrect();
                SetText(PackageField::Db, pkgdisplay::kRejectedDb);
            } else {
                SetText(PackageField::Db, pkgdisplay::DbStamp(t.kind, t.stamp));
            }
            break;
        case pkgfmt::kDbKindHundredths:
            m_r.dbVersion = text;
            // There is no length test for this kind, so a bad hundredths stamp alone never rejects
            // the file; dbVersion keeps its text either way.
            if (!kendral::protocol::versions::IsValidHundredthsStamp(t.stamp)) {
                NotCorrect();
                SetText(PackageField::Db, pkgdisplay::kRejectedDb);
            } else {
                SetText(PackageField::Db, pkgdisplay::DbStamp(t.kind, t.stamp));
            }
            break;
        // An unknown tag and a trailer cut short both arrive here as kDbKindUnknown. dbKind is
        // then 255 and dbVersion stays unset.
        default:
            m_accepted = false;
            break;
        }
        return true;
    }

    // Tells of a rejection once, however many checks failed. Versions already stored in the result
    // are kept; only the window texts are replaced.
    void EndStep() {
        if (m_accepted) {
            return;
        }
        NotCorrect();
        SetText(PackageField::Model, pkgdisplay::kRejectedModel);
        SetText(PackageField::Ui, pkgdisplay::kRejectedVersionDot);
        SetText(PackageField::Dsp, pkgdisplay::kRejectedVersionDot);
        SetText(PackageField::Gps, pkgdisplay::kRejectedVersion);
        SetText(PackageField::Db, pkgdisplay::kRejectedDb);
    }

    PackageInspection& m_r;
    PackageReader m_reader;
    InspectionRules m_rules;
    // Goes from true to false and never back, so a single failed check decides.
    bool m_accepted = true;
};

} // namespace

PackageInspection InspectPackageIn(CFile& file, const std::string& path, InspectionRules rules,
                                   const std::function<void(const PackageValues&)>& afterHeader) {
    PackageInspection r;
    if (!file.Open(path, CFile::modeRead | CFile::typeBinary)) {
        return r;
    }
    Inspector inspection(r, file, rules);
    if (!inspection.ReadHeader()) {
        file.Close();
        inspection.ReportFileError(path);
        r.outcome = InspectionOutcome::FileError;
        return r;
    }
    // An empty function, the default argument, must be skipped: calling it would throw.
    if (afterHeader) {
        afterHeader(r.values);
    }
    if (!inspection.RunSteps()) {
        file.Close();
        inspection.ReportFileError(path);
        r.outcome = InspectionOutcome::FileError;
        return r;
    }
    r.outcome = inspection.Accepted() ? InspectionOutcome::Accepted : InspectionOutcome::Rejected;
    return r;
}

// Looks at the file type before opening, because opening a pipe for reading can block until a
// writer appears. The answer holds only for the moment of the call.
std::optional<std::string> WhyPackageCannotOpen(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) {
        return ec.message();
    }
    // Asked before the regular-file test, which a directory would also fail, but with a less exact
    // text.
    if (fs::is_directory(st)) {
        return std::make_error_code(std::errc::is_a_directory).message();
    }
    if (!fs::is_regular_file(st)) {
        return std::string("not a regular file");
    }
    // A regular file: opening it does not block.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        // Saved at once, before other calls can change errno. It can still be 0, since the C
        // standard does not require fopen to set it; hence the fallback text.
        const int err = errno;
        return err != 0 ? std::generic_category().message(err) : std::string("cannot be read");
    }
    std::fclose(f);
    return std::nullopt;
}

std::optional<NoPackage> WhyNoPackage(std::uint64_t length, const ReadPackageAt& read) {
    namespace fmt = kendral::package::format;
    using fmt::ByteCount;
    const auto readAll = [&](std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) {
        return offset + n <= length && read(offset, buf, n) == n;
    };
    if (length == 0) {
        return NoPackage{"is empty"};
    }
    std::uint8_t tail[4] = {};
    if (length >= 4 && readAll(length - 4, tail, 4) &&
        fmt::TagEquals(tail, fmt::kDbKindTags[fmt::kDbKindFile], 4)) {
        if (length < fmt::kDbTrailerLength) {
            return NoPackage{"is too short for a database file (" + ByteCount(length) +
                             ", where a GPS database has at least " +
                             ByteCount(fmt::kDbTrailerLength) + ")"};
        }
        return std::nullopt;
    }
    constexpr std::uint64_t kMinPackage = 27;
    if (length < kMinPackage) {
        return NoPackage{"is too short for a package (" + ByteCount(length) +
                         ", where a package has at least " + ByteCount(kMinPackage) + ")"};
    }
    std::uint8_t header[24] = {};
    const std::uint32_t got = read(0, header, sizeof header);
    const std::uint32_t sizes[3] = {fmt::Le24(header), fmt::Le32(header + 4),
                                    fmt::Le32(header + 8)};
    // The readers' header length: 8-bit arithmetic.
    std::uint8_t headerLength = static_cast<std::uint8_t>(fmt::kHeaderLength);
    std::uint32_t soundSize = 0;
    if (header[3] == 1 && got >= 17 && fmt::TagEquals(header + 12, fmt::kSoundTag, 4)) {
        headerLength = static_cast<std::uint8_t>(headerLength + header[16]);
        soundSize = got >= 24 ? fmt::Le32(header + 20) : 0;
    }
    const auto pastTheEnd = [&](const char* section, std::uint64_t end) {
        return NoPackage{"is cut short (its " + std::string(section) + " runs to byte " +
                             std::to_string(end) + " and the file ends at byte " +
                             std::to_string(length) + ")",
                         std::string(section) == "GPS database"};
    };
    const char* names[3] = {"UI image", "DSP image", "GPS image"};
    std::uint64_t at = headerLength;
    bool anyPart = false;
    for (int i = 0; i < 3; ++i) {
        if (sizes[i] == 0) {
            continue;
        }
        anyPart = true;
        at += fmt::ImageSpan(sizes[i]);
        if (at > length) {
            return pastTheEnd(names[i], at);
        }
    }
    if (soundSize != 0) {
        anyPart = true;
        at += std::uint64_t{soundSize} + fmt::kSoundTrailerLength;
        if (at > length) {
            return pastTheEnd("sound data", at);
        }
    }
    std::uint8_t db[12] = {};
    if (readAll(at, db, sizeof db) && fmt::TagEquals(db, fmt::kGpsDbMagic, 4)) {
        anyPart = true;
        const std::uint64_t end = at + sizeof db + fmt::Le32(db + 8);
        if (end > length) {
            return pastTheEnd("GPS database", end);
        }
    }
    if (!anyPart) {
        return NoPackage{"holds no part (no image, no sound data, no GPS database)"};
    }
    return std::nullopt;
}

std::optional<NoPackage> WhyNoPackageIn(const std::string& path) {
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::typeBinary)) {
        return std::nullopt;
    }
    const std::optional<NoPackage> why = WhyNoPackage(
        file.GetLength(),
        [&](std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) -> std::uint32_t {
            if (file.Seek(static_cast<std::int64_t>(offset), CFile::begin) < 0) {
                return 0;
            }
            return file.Read(buf, n);
        });
    file.Close();
    return why;
}

std::string PackageUnreadable(const std::string& path, const std::string& why) {
    return "cannot open the package " + path + ": " + why;
}

PackageInspection InspectPackageIn(const std::string& path, InspectionRules rules) {
    CFile file;
    PackageInspection r = InspectPackageIn(file, path, rules);
    file.Close();
    return r;
}
