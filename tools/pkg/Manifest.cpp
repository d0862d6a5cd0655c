#include "Manifest.h"

#include "package/PackageFormat.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

using nlohmann::json;

namespace {

struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> LoadData(const json& j, const std::filesystem::path& base,
                                   const std::string& what) {
    if (j.contains("file")) {
        const std::filesystem::path p = base / j.at("file").get<std::string>();
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            throw ManifestError(what + ": cannot read " + p.string());
        }
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    if (j.contains("size")) {
        const auto size = j.at("size").get<std::uint64_t>();
        if (size > (1ull << 32)) {
            throw ManifestError(what + ": size too large");
        }
        return std::vector<std::uint8_t>(size, j.value("fill", std::uint8_t{0}));
    }
    throw ManifestError(what + ": needs \"file\" or \"size\"");
}

template <typename T>
T Bounded(const json& j, const char* key, T def, std::uint64_t max, const std::string& what) {
    if (!j.contains(key)) {
        return def;
    }
    const auto v = j.at(key).get<std::uint64_t>();
    if (v > max) {
        throw ManifestError(what + ": \"" + key + "\" above " + std::to_string(max));
    }
    return static_cast<T>(v);
}

ImagePart LoadImage(const json& j, const std::filesystem::path& base, const char* what,
                    std::uint8_t model) {
    ImagePart p;
    p.data = LoadData(j, base, what);
    p.version = Bounded<std::uint16_t>(j, "version", 1, 1023, what);
    p.model = Bounded<std::uint8_t>(j, "model", model, 63, what);
    p.tag = j.value("tag", std::string());
    p.magic = j.value("magic", std::string("DRSW"));
    if (!p.tag.empty() && p.tag.size() != 3) {
        throw ManifestError(std::string(what) + ": \"tag\" must have 3 characters");
    }
    if (p.magic.size() != 4) {
        throw ManifestError(std::string(what) + ": \"magic\" must have 4 characters");
    }
    return p;
}

std::uint8_t KindOf(const json& k) {
    if (k.is_number_unsigned()) {
        const auto v = k.get<unsigned>();
        if (v > 2) {
            throw ManifestError("gps_db: \"kind\" must be 0, 1, 2 or a tag");
        }
        return static_cast<std::uint8_t>(v);
    }
    const std::string tag = k.get<std::string>();
    for (std::uint8_t i = 0; i < 3; ++i) {
        if (tag == std::string(pkgfmt::kDbKindTags[i], 4)) {
            return i;
        }
    }
    throw ManifestError("gps_db: unknown \"kind\" " + tag +
                        " (LRDB, DFDB, IRDB or use \"kind_tag\")");
}

GpsDbPart LoadDb(const json& j, const std::filesystem::path& base) {
    GpsDbPart db;
    db.data = LoadData(j, base, "gps_db");
    db.kind = KindOf(j.at("kind"));
    db.kindTag = j.value("kind_tag", std::string());
    if (!db.kindTag.empty() && db.kindTag.size() != 4) {
        throw ManifestError("gps_db: \"kind_tag\" must have 4 characters");
    }
    db.stamp = Bounded<std::uint32_t>(j, "stamp", 0, 0xFFFFFFFFull, "gps_db");
    if (!j.contains("stamp")) {
        throw ManifestError("gps_db: needs \"stamp\"");
    }
    db.controlWord = Bounded<std::uint16_t>(j, "control_word", 1, 0xFFFF, "gps_db");
    db.padToPacket = j.value("pad", true);
    return db;
}

} // namespace

bool LoadManifest(const std::string& path, Manifest& out, std::string& error) {
    try {
        std::ifstream in(path);
        if (!in) {
            error = "cannot read manifest " + path;
            return false;
        }
        const json j = json::parse(in);
        const std::filesystem::path base = std::filesystem::path(path).parent_path();
        const std::string type = j.value("type", std::string("image-package"));
        if (type == "database-file") {
            out.databaseFile = true;
        } else if (type != "image-package") {
            error = "\"type\" must be \"image-package\" or \"database-file\"";
            return false;
        }
        const std::uint8_t model = Bounded<std::uint8_t>(j, "model", 0, 63, "manifest");
        if (j.contains("ui")) {
            out.parts.ui = LoadImage(j.at("ui"), base, "ui", model);
        }
        if (j.contains("dsp")) {
            out.parts.dsp = LoadImage(j.at("dsp"), base, "dsp", model);
        }
        if (j.contains("gps")) {
            out.parts.gps = LoadImage(j.at("gps"), base, "gps", model);
        }
        if (j.contains("sound")) {
            const json& s = j.at("sound");
            SoundPart sp;
            sp.data = LoadData(s, base, "sound");
            sp.version = Bounded<std::uint16_t>(s, "version", 1, 0xFFFF, "sound");
            sp.padToBlock = s.value("pad", true);
            out.parts.sound = std::move(sp);
        }
        if (j.contains("gps_db")) {
            out.parts.gpsDb = LoadDb(j.at("gps_db"), base);
        }
        if (out.databaseFile &&
            (out.parts.ui || out.parts.dsp || out.parts.gps || out.parts.sound)) {
            error = "a database file holds a GPS DB only";
            return false;
        }
        if (out.databaseFile && !out.parts.gpsDb) {
            error = "a database file needs \"gps_db\"";
            return false;
        }
        for (const auto* img : {&out.parts.ui, &out.parts.dsp, &out.parts.gps}) {
            if (*img && (*img)->data.empty()) {
                error = "an image file is empty (leave the image out instead)";
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}
