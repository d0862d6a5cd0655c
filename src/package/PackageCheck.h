#pragma once
#include "package/PackageReader.h"
#include "platform/CFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The package inspection as a value: what "Open" and the re-parse take from a package
// file, and what the "Download File" group and the message boxes show meanwhile, in
// their order (the models and versions, "Start Download" enabled, "It is not correct
// file." where the rules say so).

enum class InspectionRules {
    Open,    // GPS size from bytes 8-10; an unnamed model code becomes 0; a GPS tag other
             // than "SUB" is told at once; "Start Download" is not enabled by the UI image
    Reparse, // GPS size from the whole field; the model code is kept; a GPS tag other than
             // "SUB" rejects the file
};

enum class InspectionOutcome {
    NotOpened, // the file could not be opened (nothing shown)
    FileError, // a seek before the start of the file: reported, reading stopped
    Accepted,
    Rejected,
};

// The fields of the "Download File" group.
enum class PackageField { Model, Ui, Dsp, Gps, Db };

// One thing the window shows.
struct InspectionShow {
    enum class Kind {
        Text,                // the field shows text
        EnableStartDownload, // "Start Download" is enabled
        NotCorrectNotice,    // the message box with text ("It is not correct file.")
        SeekFailed,          // the file layer's error message box with text
    };
    Kind kind = Kind::Text;
    PackageField field = PackageField::Model; // Text only
    std::string text;
    bool operator==(const InspectionShow&) const = default;
};

struct PackageInspection {
    InspectionOutcome outcome = InspectionOutcome::NotOpened;
    // What the header read left, whether or not it went through (unless NotOpened).
    kendral::package::PackageValues values;
    // Whether the kind test was made: a file error before it (a file of fewer than 4
    // bytes) leaves `values` as nothing read, and the dialog's package values keep what
    // they held.
    bool kindRead = false;
    // What the steps after the header took from the file; none where they did not get
    // so far. The model: 255 without a valid UI trailer, by the Open rules 0 for a code
    // without a name.
    std::optional<std::uint8_t> fileModel;
    std::optional<std::string> uiVersion, dspVersion, gpsVersion, soundVersion, dbVersion;
    std::optional<std::uint8_t> dbKind;
    // Everything the window shows, in order.
    std::vector<InspectionShow> shown;
};

// Why the package file at path cannot be opened for reading, in the system's words
// ("No such file or directory", "Is a directory", "Permission denied") or "not a
// regular file" for a device or a pipe; none when it can. Nothing is read.
std::optional<std::string> WhyPackageCannotOpen(const std::string& path);
// Reads up to n bytes at offset into buf; returns how many came.
using ReadPackageAt =
    std::function<std::uint32_t(std::uint64_t offset, std::uint8_t* buf, std::uint32_t n)>;
// Why a file of `length` bytes holds no package, in words that follow "the file ...":
// "is empty", "is too short for a package (26 bytes, where a package has at least 27
// bytes)", "is cut short (its DSP image runs to byte 3112 and the file ends at byte
// 2000)", "holds no part (...)". A database file (the kind test) needs a GPS database of at
// least its trailer; an image package at least 27 bytes, every section the header and
// the section headers give inside the file, and at least one part. None when it holds
// one. Reads only.
struct NoPackage {
    std::string why;
    bool gpsDbCut = false; // what is wrong: the GPS database runs past the end of the file
};
std::optional<NoPackage> WhyNoPackage(std::uint64_t length, const ReadPackageAt& read);
// The same for the file at path, which opens; none when it cannot be read either.
std::optional<NoPackage> WhyNoPackageIn(const std::string& path);

// "cannot open the package PATH: WHY", as every program says it.
std::string PackageUnreadable(const std::string& path, const std::string& why);
// The fixed code of that failure in the programs' JSON.
inline constexpr const char* kPackageUnreadableCode = "package_unreadable";

// Opens path with file and inspects it by the rules. afterHeader runs once the header
// has been read, with its values (the Open inspection puts the file name into the edit
// there). A file error closes the file; otherwise it stays open for the caller (the
// Open inspection writes its settings first).
PackageInspection InspectPackageIn(
    kendral::platform::CFile& file, const std::string& path, InspectionRules rules,
    const std::function<void(const kendral::package::PackageValues&)>& afterHeader = {});

// The same with a file object of its own, closed at the end.
PackageInspection InspectPackageIn(const std::string& path, InspectionRules rules);
