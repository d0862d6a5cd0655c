#include "Manifest.h"

#include "package/PackageFormat.h"
#include "platform/WholeFile.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pkgfmt = kendral::package::format;

using nlohmann::json;

namespace {

// A fault of the manifest; its text begins with the key it is about.
struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value of the manifest with the keys that lead to it ("gps_db.kind"), so that every
// message names the key that is wrong.
struct Node {
    // Only a reference: the parsed document must outlive every Node made from it, so LoadManifest
    // declares it outside the try block that uses them.
    const json& value;
    std::string path; // empty for the whole manifest

    bool Has(const char* key) const { return value.contains(key); }
    // Throws the JSON library's exception if the key is missing, so callers ask Has first. From
    // the root "gps_db" has the path "gps_db", and "kind" below it has "gps_db.kind".
    Node At(const char* key) const {
        return {value.at(key), path.empty() ? key : path + "." + key};
    }

    // Being noreturn, it may stand as the last statement of a function that returns a value, as in
    // LoadData and KindOf.
    [[noreturn]] void Fail(const std::string& what) const {
        throw ManifestError(path.empty() ? what : "\"" + path + "\": " + what);
    }
};

// What a value is, for messages: string "12", number -3, true, null, an object.
std::string Found(const json& v) {
    switch (v.type()) {
    case json::value_t::string:
        return "string " + v.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return "number " + v.dump();
    case json::value_t::boolean:
        return v.dump();
    case json::value_t::null:
        return "null";
    case json::value_t::array:
        return "an array";
    default:
        return "an object";
    }
}

std::uint64_t Unsigned(const Node& n, std::uint64_t max) {
    const json& v = n.value;
    // The sign is tested before the value is read as unsigned, since -1 would turn into a huge
    // number there. A number with a fraction or exponent is stored as floating point and refused,
    // even 3.0.
    const bool whole =
        v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    if (!whole || v.get<std::uint64_t>() > max) {
        n.Fail("must be a whole number from 0 to " + std::to_string(max) + ", found " + Found(v));
    }
    return v.get<std::uint64_t>();
}

// The cast loses nothing as long as max fits T, so a caller has to choose the two together, such
// as 63 with uint8_t. The default is not checked against max.
template <typename T> T Number(const Node& parent, const char* key, T def, std::uint64_t max) {
    return parent.Has(key) ? static_cast<T>(Unsigned(parent.At(key), max)) : def;
}

// length: the number of characters the text must have (0: any); an empty text stands
// for the default where emptyAllowed.
std::string Text(const Node& parent, const char* key, const std::string& def,
                 std::size_t length = 0, bool emptyAllowed = true) {
    if (!parent.Has(key)) {
        return def;
    }
    const Node n = parent.At(key);
    if (!n.value.is_string()) {
        n.Fail("must be a string, found " + Found(n.value));
    }
    const std::string s = n.value.get<std::string>();
    // size() counts bytes, so a letter outside ASCII counts as two or more. With length 3 the tag
    // "" passes and "AB" fails; with emptyAllowed false "" fails as well.
    if (length != 0 && s.size() != length && !(s.empty() && emptyAllowed)) {
        n.Fail("must have " + std::to_string(length) + " characters, found " + Found(n.value));
    }
    return s;
}

bool Flag(const Node& parent, const char* key, bool def) {
    if (!parent.Has(key)) {
        return def;
    }
    const Node n = parent.At(key);
    if (!n.value.is_boolean()) {
        n.Fail("must be true or false, found " + Found(n.value));
    }
    return n.value.get<bool>();
}

// A part of the manifest must be an object; keys it does not know are reported.
Node Part(const Node& n, std::initializer_list<const char*> known,
          std::vector<std::string>& warnings) {
    if (!n.value.is_object()) {
        n.Fail("must be an object, found " + Found(n.value));
    }
    // An unknown key is a warning and no error, so a misspelt one leaves the default in force:
    // "verson" in "ui" is reported as "ui.verson" and the version stays 1.
    for (const auto& item : n.value.items()) {
        bool isKnown = false;
        for (const char* k : known) {
            isKnown = isKnown || item.key() == k;
        }
        if (!isKnown) {
            warnings.push_back("unknown key \"" + (n.path.empty() ? "" : n.path + ".") +
                               item.key() + "\" ignored");
        }
    }
    return n;
}

std::vector<std::uint8_t> LoadData(const Node& n, const std::filesystem::path& base) {
    if (n.Has("file")) {
        const std::filesystem::path p = base / Text(n, "file", "");
        std::string bytes;
        std::string why;
        if (!kendral::platform::ReadWholeFile(p.string(), bytes, why)) {
            n.At("file").Fail("cannot read " + p.string() + ": " + why);
        }
        return {bytes.begin(), bytes.end()};
    }
    if (n.Has("size")) {
        const auto size = Number<std::uint64_t>(n, "size", 0, 1ull << 32);
        return std::vector<std::uint8_t>(size, Number<std::uint8_t>(n, "fill", 0, 0xFF));
    }
    n.Fail("needs \"file\" or \"size\"");
}

// model is the manifest's top-level value and serves as the default: with 7 there, an image
// without "model" gets 7 and one with "model": 9 gets 9.
ImagePart LoadImage(const Node& n, const std::filesystem::path& base, std::uint8_t model) {
    ImagePart p;
    p.data = LoadData(n, base);
    p.version = Number<std::uint16_t>(n, "version", 1, 1023);
    p.model = Number<std::uint8_t>(n, "model", model, 63);
    p.tag = Text(n, "tag", "", 3);
    // Unlike the tag, the magic may not be empty: it has four characters or is left out, which
    // gives "DRSW".
    p.magic = Text(n, "magic", "DRSW", 4, false);
    return p;
}

std::uint8_t KindOf(const Node& n) {
    if (n.value.is_string()) {
        const std::string tag = n.value.get<std::string>();
        for (std::uint8_t i = 0; i < 3; ++i) {
            // The position in the tag table is the kind itself. The length 4 is passed so that the
            // comparison does not rely on a terminating zero.
            if (tag == std::string(pkgfmt::kDbKindTags[i], 4)) {
                return i;
            }
        }
    } else if (n.value.is_number_unsigned() && n.value.get<std::uint64_t>() <= 2) {
        return static_cast<std::uint8_t>(n.value.get<unsigned>());
    }
    n.Fail("must be 0, 1, 2, \"LRDB\", \"DFDB\" or \"IRDB\" (any other tag: \"kind_tag\"), "
           "found " +
           Found(n.value));
}

// "kind" and "stamp" have no default and must be given. The data is loaded first, so an unreadable
// file is reported before a missing key.
GpsDbPart LoadDb(const Node& n, const std::filesystem::path& base) {
    GpsDbPart db;
    db.data = LoadData(n, base);
    if (!n.Has("kind")) {
        n.Fail("needs \"kind\"");
    }
    db.kind = KindOf(n.At("kind"));
    db.kindTag = Text(n, "kind_tag", "", 4);
    if (!n.Has("stamp")) {
        n.Fail("needs \"stamp\"");
    }
    db.stamp = Number<std::uint32_t>(n, "stamp", 0, 0xFFFFFFFFull);
    db.controlWord = Number<std::uint16_t>(n, "control_word", 1, 0xFFFF);
    db.padToPacket = Flag(n, "pad", true);
    return db;
}

// The text of a JSON library exception without its "[json.exception.x.n] " prefix.
std::string PlainMessage(const json::exception& e) {
    // rfind with position 0 tests only the start of the text. "[json.exception.type_error.302]
    // type must be string" becomes "type must be string"; a text without the prefix comes back
    // whole.
    const std::string what = e.what();
    const auto end = what.find("] ");
    return what.rfind("[json.exception.", 0) == 0 && end != std::string::npos ? what.substr(end + 2)
                                                                              : what;
}

} // namespace

bool LoadManifest(const std::string& path, Manifest& out, std::string& error) {
    std::string text;
    std::string why;
    if (!kendral::platform::ReadWholeFile(path, text, why)) {
        error = "cannot read manifest " + path + ": " + why;
        return false;
    }
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {
        error = "not valid JSON: " + PlainMessage(e);
        return false;
    }
    try {
        const std::filesystem::path base = std::filesystem::path(path).parent_path();
        const Node top = Part(Node{j, ""}, {"type", "model", "ui", "dsp", "gps", "sound", "gps_db"},
                              out.warnings);
        const std::string type = Text(top, "type", "image-package");
        if (type == "database-file") {
            out.databaseFile = true;
        } else if (type != "image-package") {
            top.At("type").Fail("must be \"image-package\" or \"database-file\", found " +
                                Found(j.at("type")));
        }
        const auto model = Number<std::uint8_t>(top, "model", 0, 63);
        const auto imageKeys = {"file", "size", "fill", "version", "model", "tag", "magic"};
        for (auto [key, image] : {std::pair{"ui", &out.parts.ui}, std::pair{"dsp", &out.parts.dsp},
                                  std::pair{"gps", &out.parts.gps}}) {
            if (top.Has(key)) {
                const Node n = Part(top.At(key), imageKeys, out.warnings);
                *image = LoadImage(n, base, model);
                if ((*image)->data.empty()) {
                    n.Fail("the image is empty (leave the image out instead)");
                }
            }
        }
        if (top.Has("sound")) {
            const Node n =
                Part(top.At("sound"), {"file", "size", "fill", "version", "pad"}, out.warnings);
            SoundPart sp;
            sp.data = LoadData(n, base);
            sp.version = Number<std::uint16_t>(n, "version", 1, 0xFFFF);
            sp.padToBlock = Flag(n, "pad", true);
            out.parts.sound = std::move(sp);
        }
        if (top.Has("gps_db")) {
            out.parts.gpsDb = LoadDb(
                Part(top.At("gps_db"),
                     {"file", "size", "fill", "kind", "kind_tag", "stamp", "control_word", "pad"},
                     out.warnings),
                base);
        }
        if (out.databaseFile &&
            (out.parts.ui || out.parts.dsp || out.parts.gps || out.parts.sound)) {
            top.Fail("a database file (\"type\": \"database-file\") holds a GPS DB only: "
                     "leave out \"ui\", \"dsp\", \"gps\" and \"sound\"");
        }
        if (out.databaseFile && !out.parts.gpsDb) {
            top.Fail("a database file (\"type\": \"database-file\") needs \"gps_db\"");
        }
        return true;
    } catch (const ManifestError& e) {
        error = e.what();
    } catch (const json::exception& e) {
        error = PlainMessage(e);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}
