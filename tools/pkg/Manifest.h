#pragma once
#include "package/PackageBuilder.h"

#include <string>
#include <vector>

// A build manifest of the package tool (JSON, described in docs/package-format.md).
struct Manifest {
    bool databaseFile = false;
    PackageParts parts;                // for a database file only parts.gpsDb is used
    std::vector<std::string> warnings; // keys that were ignored
};

// Reads the manifest at path; file names in it are relative to its directory.
// Returns false with a message in error when it cannot be used; the message begins
// with the key that is wrong ("ui.version": ...).
bool LoadManifest(const std::string& path, Manifest& out, std::string& error);
