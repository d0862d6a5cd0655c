#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The device models by their 6-bit model code, as the device reports it and the UI
// image trailer of a package carries it. One table says, for each model, its display
// name, how its DB stamp is shown, whether it has GPS, which package models it takes
// and which kind of GPS database; the version display, the package inspection and
// the download all ask it.
namespace kendral::protocol::models {

inline constexpr std::uint8_t kNotRead = 255; // no model read (device or package)
inline constexpr std::uint8_t kUnknown = 0;   // the device reported a code outside the table

// How a device model's DB stamp is shown.
enum class StampKind {
    kNone,    // no stamp shown (the model without GPS, codes outside the table)
    kDate,    // YYYYMMDD
    kVersion, // a version number in hundredths
};

// The display name of a model code; nothing for a code outside the table.
std::optional<std::string> ModelName(int code);
StampKind StampKindOf(int deviceModel);
// False only for the model without GPS: no GPS version, no DB stamp, no GPS image.
bool HasGps(int deviceModel);

// Whether the download writes an image package of `packageModel` (from its UI trailer,
// kNotRead without one) into a device of `deviceModel` (kUnknown for a code outside
// the table, kNotRead when its versions were not read).
enum class PackageVerdict { kAccepted, kVersionsNotRead, kWrongModel };
PackageVerdict CheckPackageModel(int packageModel, int deviceModel);

// Whether a GPS database of `dbKind` (0 "LRDB", 1 "DFDB", 2 "IRDB", 255 other) may go
// into a device of `deviceModel`, and whether the stamps then decide.
enum class DbVerdict {
    kCompareStamps,         // the device's kind: written unless the stamps are equal
    kWriteWithoutComparing, // a device outside the table with a date DB
    kModelMismatch,
    kInvalidDb, // a device outside the table with a DB of another kind
};
DbVerdict CheckDbKind(int deviceModel, int dbKind);

} // namespace kendral::protocol::models
