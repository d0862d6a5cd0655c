#pragma once
#include <cstdint>
#include <string>

// How the "Download File" group shows the package's versions and DB stamp.
namespace kendral::package::display {

// Placeholders: rejected file, and absent part.
inline constexpr const char* kRejectedModel = "___";
inline constexpr const char* kRejectedVersionDot = "___.";
inline constexpr const char* kRejectedVersion = "___";
inline constexpr const char* kRejectedDb = ",---";
inline constexpr const char* kAbsentVersionDot = "000.";
inline constexpr const char* kAbsentVersion = "000";
inline constexpr const char* kAbsentDb = ",000";
inline constexpr const char* kNotCorrectFile = "It is not correct file.";

// The version padded with zeros to three digits ("007", "1023"), with a dot for the
// UI and DSP fields.
std::string ImageVersion(unsigned version, bool withDot);
// The DB stamp as the group shows it: ",YYYY/MM/DD" for a valid date stamp (kinds 0
// and 2), "0.05" .. "99.99" for a valid hundredths stamp (kind 1), else kRejectedDb.
std::string DbStamp(std::uint8_t kind, std::uint32_t stamp);
// The model's display name, or "___" for a code without one.
std::string ModelName(std::uint8_t code);

} // namespace kendral::package::display
