#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Decoding and display texts of the device's version words and database stamps.
namespace versions {

// The version word of "SWV", "VDF" and "VSF": 16 bits little-endian, the version in
// bits 0-9 and the model code in bits 10-15.
inline std::uint16_t VersionWord(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | (high << 8));
}
inline int VersionOf(std::uint16_t word) {
    return word & 0x3FF;
}
inline int ModelCodeOf(std::uint16_t word) {
    return word >> 10;
}

// The 4 bytes of "VBD", little-endian.
std::uint32_t StampOf(const std::uint8_t* bytes);

// "%d" of the stamp taken as a signed 32-bit number.
std::string StampText(std::uint32_t stamp);

// True for an 8-character text YYYYMMDD with 2014 <= year <= 2114, 1 <= month <= 12 and
// 1 <= day <= 31 (the day is not checked against the month).
bool IsValidDateText(const std::string& text);

// ",YYYY/MM/DD" for a valid date stamp, nothing otherwise.
std::optional<std::string> DateDisplay(std::uint32_t stamp);

// A version-number stamp from its first two bytes, shown with two decimals and no
// comma (7 -> "0.07", 2015 -> "20.15"); nothing for five digits.
std::optional<std::string> StampVersionDisplay(std::uint8_t low, std::uint8_t high);

} // namespace versions
