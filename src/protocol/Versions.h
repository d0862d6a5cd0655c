#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Version words and DB stamps, as the device reports them and the package carries
// them, and the texts they are compared and shown as.
namespace kendral::protocol::versions {

// The version word of "SWV", "VDF" and "VSF" and of the image trailers: 16 bits
// little-endian, the version in bits 0-9 and the model code in bits 10-15.
constexpr std::uint16_t VersionWord(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | (high << 8));
}
constexpr int VersionOf(std::uint16_t word) {
    return word & 0x3FF;
}
constexpr int ModelCodeOf(std::uint16_t word) {
    return word >> 10;
}

// A DB stamp from its 4 bytes ("VBD" data, the DB trailer), little-endian.
constexpr std::uint32_t StampOf(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// "%d" of the stamp taken as a signed 32-bit number: the text stamps are compared as.
std::string StampText(std::uint32_t stamp);

// A date stamp (YYYYMMDD): its text has exactly 8 characters, a year from 2014 to 2114,
// a month from 1 to 12 and a day from 1 to 31 (the day is not checked against the
// month).
bool IsValidDateStamp(std::uint32_t stamp);
// A version number in hundredths: 1 to 9999.
bool IsValidHundredthsStamp(std::uint32_t stamp);

// ",YYYY/MM/DD" for a valid date stamp, nothing otherwise.
std::optional<std::string> DateDisplay(std::uint32_t stamp);
// A number of 1 to 4 digits with two decimals and no comma (7 -> "0.07", 2015 ->
// "20.15"); nothing for five digits or more.
std::optional<std::string> HundredthsDisplay(std::uint32_t value);

} // namespace kendral::protocol::versions
