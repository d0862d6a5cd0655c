#pragma once
#include <cstdint>
#include <string>

// Fixed sizes, magics and small helpers of the package file format
// (docs/package-format.md).
namespace kendral::package::format {

inline constexpr std::uint32_t kHeaderLength = 12;
inline constexpr std::uint32_t kSoundExtensionOffset = 12;
inline constexpr std::uint32_t kSoundExtensionLength = 12;
inline constexpr std::uint32_t kSoundSizeOffset = 20;
inline constexpr std::uint32_t kBlockSize = 512;
inline constexpr std::uint32_t kSoundBlockSize = 1024;
inline constexpr std::uint32_t kImageTrailerLength = 9;
inline constexpr std::uint32_t kSoundInfoLength = 12;
inline constexpr std::uint32_t kSoundTrailerLength = 7;
inline constexpr std::uint32_t kDbHeaderLength = 12;
inline constexpr std::uint32_t kDbTrailerLength = 12;
inline constexpr std::uint32_t kDbPacketSize = 128;
inline constexpr std::uint32_t kMaxUiSize = 0xFFFFFF; // 24-bit field

inline constexpr char kTrailerMagic[4] = {'D', 'R', 'S', 'W'};
inline constexpr char kSoundTag[4] = {'S', 'N', 'D', 'D'};
inline constexpr char kGpsDbMagic[4] = {'G', 'P', 'S', 'D'};
inline constexpr char kUiTag[3] = {'M', 'A', 'I'};
inline constexpr char kDspTag[3] = {'D', 'S', 'P'};
inline constexpr char kGpsTag[3] = {'S', 'U', 'B'};
inline constexpr char kSoundTrailerTag[3] = {'S', 'D', 'B'};
inline constexpr char kDbKindTags[3][4] = {
    {'L', 'R', 'D', 'B'}, {'D', 'F', 'D', 'B'}, {'I', 'R', 'D', 'B'}};

inline constexpr std::uint8_t kDbKindDate = 0;       // "LRDB"
inline constexpr std::uint8_t kDbKindHundredths = 1; // "DFDB"
inline constexpr std::uint8_t kDbKindFile = 2;       // "IRDB"
inline constexpr std::uint8_t kDbKindUnknown = 255;

enum class ImageKind { Ui = 0, Dsp = 1, Gps = 2 };

// Little-endian numbers, assembled byte by byte (byte 0 lowest).
inline std::uint32_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::uint32_t Le24(const std::uint8_t* p) {
    return Le16(p) | static_cast<std::uint32_t>(p[2]) << 16;
}
inline std::uint32_t Le32(const std::uint8_t* p) {
    return Le24(p) | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe24(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, v);
    p[2] = static_cast<std::uint8_t>(v >> 16);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe24(p, v);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// True when the n bytes at p equal the n characters of tag.
bool TagEquals(const std::uint8_t* p, const char* tag, std::size_t n);

// Bytes an image of size bytes occupies: data, 1 to 512 bytes of padding that fill
// (size div 512) + 1 blocks of 512, and the 9-byte trailer. 0 for an absent image.
std::uint64_t ImageSpan(std::uint32_t size);

// "N bytes", "1 byte".
inline std::string ByteCount(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}
// Offset of the trailer from the image's start: the data and padding blocks.
std::uint64_t ImageBlocksLength(std::uint32_t size);

const char* ExpectedImageTag(ImageKind kind);
const char* ImageName(ImageKind kind); // "UI", "DSP", "GPS"

// DB kind of a 4-byte kind tag: 0 "LRDB", 1 "DFDB", 2 "IRDB", 255 anything else.
std::uint8_t DbKindFromTag(const std::uint8_t* tag);
// The tag of a known kind, nullptr for any other.
const char* DbKindTag(std::uint8_t kind);

// The DB stamp's text and checks (kinds 0 and 2: a date; kind 1: hundredths) are the
// device's: protocol/Versions.h.

} // namespace kendral::package::format
