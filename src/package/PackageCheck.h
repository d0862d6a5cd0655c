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
    PackageValues values;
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
// "cannot open the package PATH: WHY", as every program says it.
std::string PackageUnreadable(const std::string& path, const std::string& why);
// The fixed code of that failure in the programs' JSON.
inline constexpr const char* kPackageUnreadableCode = "package_unreadable";

// Opens path with file and inspects it by the rules. afterHeader runs once the header
// has been read, with its values (the Open inspection puts the file name into the edit
// there). A file error closes the file; otherwise it stays open for the caller (the
// Open inspection writes its settings first).
PackageInspection
InspectPackageIn(CFile& file, const std::string& path, InspectionRules rules,
                 const std::function<void(const PackageValues&)>& afterHeader = {});

// The same with a file object of its own, closed at the end.
PackageInspection InspectPackageIn(const std::string& path, InspectionRules rules);
