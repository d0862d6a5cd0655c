#pragma once
#include "package/PackageReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Everything the format readers find in a package file, and whether each part would
// pass the checks that the download makes before and while it sends it. Used by the
// package tool's "inspect"; reads only, like the readers.

struct ReportCheck {
    std::string part; // "file", "UI", "DSP", "GPS", "sound", "GPS DB", "model"
    bool pass = true;
    std::string detail; // why it fails, or a note
};

struct ReportFinding {
    std::string text;
    bool rejects = true; // false: shown at once with "It is not correct file.", still accepted
};

struct ReportImage {
    kendral::package::format::ImageKind kind = kendral::package::format::ImageKind::Ui;
    bool present = false;
    std::uint32_t size = 0;
    std::uint64_t start = 0;
    std::uint64_t span = 0;
    std::uint64_t trailerOffset = 0;
    std::uint32_t blocks = 0; // 512-byte blocks the download sends
    kendral::package::ImageTrailer trailer;
    std::string tagText; // printable tag
};

struct ReportSound {
    bool present = false;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint16_t version = 0;
    bool trailerOk = false; // "DRSW" "SDB" behind the data
    std::uint32_t blocks = 0;
    std::uint32_t unsentBytes = 0;
};

struct ReportDb {
    bool present = false;
    std::uint64_t sectionOffset = 0; // C (image package) or 0
    std::uint64_t bodyOffset = 0;
    std::uint32_t length = 0;
    kendral::package::DbTrailer trailer;
    std::string tagText;
    std::string stampText;
    bool stampValid = false;
    std::string stampDisplay; // as the "Download File" group shows it
    std::uint16_t controlWord = 0;
    bool controlRead = false;
    std::uint32_t packets = 0;
};

struct PackageReport {
    bool opened = false;
    bool fileError = false; // a seek before the start of the file
    bool kindKnown = false; // the kind test was made (the file has at least 4 bytes)
    std::uint64_t fileLength = 0;
    kendral::package::PackageValues values;
    std::uint8_t extensionLength = 0;
    std::uint32_t downloadSoundSize = 0; // what the download reads at offset 20
    ReportImage images[3];
    ReportSound sound;
    ReportDb db;
    std::uint8_t model = 255; // from the UI trailer; 255 without one
    std::string modelName;
    bool readersAccept = false; // the re-parse's verdict on the file
    std::vector<ReportFinding> readerFindings;
    std::vector<ReportCheck> downloadChecks;
    std::vector<int> acceptingDeviceModels; // device model codes the download accepts
};

// Inspects the file at path. A file that cannot be opened gives opened = false.
PackageReport InspectPackageFile(const std::string& path);
