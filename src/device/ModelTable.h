#pragma once
#include <optional>
#include <string>

// The device models by their 6-bit model code, as the device and the package report it.
namespace models {

inline constexpr int kLumo = 1; // the model without GPS

// The display name of a model code, or nothing for a code outside the table.
std::optional<std::string> ModelName(int code);

// How a model code's database stamp is shown.
enum class StampKind {
    kNone,    // no stamp shown (model 1, codes outside the table)
    kDate,    // YYYYMMDD
    kVersion, // a version number in hundredths
};
StampKind StampKindOf(int code);

} // namespace models
