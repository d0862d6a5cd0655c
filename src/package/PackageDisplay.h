#pragma once
#include <cstdint>
#include <string>

// How the "Download File" group shows the package's versions and DB stamp.
namespace pkgdisplay {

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
// ",YYYY/MM/DD" from the 8-character decimal text of a date stamp.
std::string DbDate(const std::string& text);
// "0.05", "0.42", "1.23", "12.34" from the decimal text of a stamp of 1 to 4 digits.
std::string DbHundredths(const std::string& text);
// The model's display name, or "___" for a code without one.
std::string ModelName(std::uint8_t code);

} // namespace pkgdisplay
