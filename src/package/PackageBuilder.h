#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Builds package files in memory from plain parts: the producer side of the format
// (docs/package-format.md). The sound data and the GPS DB are scrambled here.

struct ImagePart {
    std::vector<std::uint8_t> data; // must not be empty (an absent image has no part)
    std::uint16_t version = 1;      // 1..1023 (0 is written, with a warning)
    std::uint8_t model = 0;         // 6-bit model code; only the UI trailer's is read
    std::string tag;                // empty: "MAI", "DSP" or "SUB" by the image
    std::string magic = "DRSW";     // 4 characters; anything else makes a bad trailer
};

struct SoundPart {
    std::vector<std::uint8_t> data; // plain sound data, without the sound info
    std::uint16_t version = 1;      // stored in the sound info (its bytes 0-1)
    // Pads the plain data with 0xFF so that data and sound info fill whole blocks of
    // 1024 bytes: the download sends whole blocks only.
    bool padToBlock = true;
};

struct GpsDbPart {
    std::vector<std::uint8_t> data; // plain DB data (the packets before the trailer)
    std::uint8_t kind = 2;          // 0 "LRDB", 1 "DFDB", 2 "IRDB"
    std::string kindTag;            // empty: the tag of kind; else written as given
    std::uint32_t stamp = 0;        // YYYYMMDD for kinds 0 and 2, hundredths for kind 1
    std::uint16_t controlWord = 1;  // must not be 0 for the download
    // Pads the plain data with 0xFF to a multiple of 128 bytes: the download sends
    // whole packets of 128 only.
    bool padToPacket = true;
};

struct PackageParts {
    std::optional<ImagePart> ui;
    std::optional<ImagePart> dsp;
    std::optional<ImagePart> gps;
    std::optional<SoundPart> sound;
    std::optional<GpsDbPart> gpsDb;
};

struct BuildResult {
    bool ok = false;
    std::string error;                 // set when !ok
    std::vector<std::string> warnings; // what the builder changed or found doubtful
    std::vector<std::uint8_t> bytes;
};

// An image package: header, sound extension (with sound data), the images, the sound
// data and the GPS DB section. When the result would end in "IRDB" (it would be
// taken for a database file), four zero bytes are appended after the last section,
// where no reader looks, and a warning says so.
BuildResult BuildImagePackage(const PackageParts& parts);

// A database file: one DB body, which must be of kind 2 ("IRDB") and at least 12
// bytes long.
BuildResult BuildDatabaseFile(const GpsDbPart& db);

// The DB body alone: scrambled DB data, then the DB trailer (scrambled control
// field, stamp, kind tag). Warnings are appended to warnings.
std::vector<std::uint8_t> BuildDbBody(const GpsDbPart& db, std::vector<std::string>& warnings);
