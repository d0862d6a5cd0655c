#include "ReportOutput.h"

#include "package/PackageFormat.h"

#include <iomanip>

namespace pkgfmt = kendral::package::format;

using json = nlohmann::ordered_json;

namespace {

// An absent image has only "present" and "size", so a reader of the JSON must look at "present"
// before the other keys.
json ImageJson(const ReportImage& img) {
    json j{{"present", img.present}, {"size", img.size}};
    if (!img.present) {
        return j;
    }
    j["offset"] = img.start;
    j["span"] = img.span;
    j["blocks"] = img.blocks;
    j["trailer_offset"] = img.trailerOffset;
    // The trailer's fields follow even if this is false; PrintReport leaves them out in that case.
    j["trailer_magic"] = img.trailer.hasMagic;
    j["version"] = img.trailer.version;
    j["model_code"] = img.trailer.model;
    j["tag"] = img.tagText;
    // Compares with the tag expected for this kind of image, so a readable tag that belongs to
    // another image gives false.
    j["tag_ok"] = img.trailer.TagIs(pkgfmt::ExpectedImageTag(img.kind));
    return j;
}

const char* KindName(std::uint8_t kind) {
    // The tag is only tested for null, which marks an unknown kind; the names come from the
    // constants below, with "IRDB" for a known kind other than 0 and 1.
    const char* tag = pkgfmt::DbKindTag(kind);
    return tag ? (kind == 0 ? "LRDB" : kind == 1 ? "DFDB" : "IRDB") : "unknown";
}

std::string Hex(std::uint64_t v) {
    // A stream of its own, because std::hex stays set: on the report's stream the packet count
    // printed after the control word would come out in hexadecimal too. 255 gives "0xff".
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

} // namespace

json ReportToJson(const PackageReport& r) {
    json j;
    j["opened"] = r.opened;
    if (!r.opened) {
        return j;
    }
    j["file_length"] = r.fileLength;
    j["file_error"] = r.fileError;
    j["kind"] = !r.kindKnown            ? json(nullptr)
                : r.values.imagePackage ? json("image-package")
                                        : json("database-file");
    if (r.values.imagePackage) {
        j["header"] = {{"ui_size", r.values.uiSize},
                       {"sound_flag", r.values.soundFlag},
                       {"dsp_size", r.values.dspSize},
                       {"gps_size", r.values.gpsSize},
                       {"header_length", r.values.headerLength}};
        if (r.extensionLength) {
            j["sound_extension"] = {{"offset", 12},
                                    {"length", r.extensionLength},
                                    {"sound_size", r.values.soundSize},
                                    {"download_sound_size", r.downloadSoundSize}};
        }
        j["ui"] = ImageJson(r.images[0]);
        j["dsp"] = ImageJson(r.images[1]);
        j["gps"] = ImageJson(r.images[2]);
        json s{{"present", r.sound.present}, {"size", r.sound.size}};
        if (r.sound.present) {
            s["offset"] = r.sound.offset;
            s["version"] = r.sound.version;
            s["trailer_ok"] = r.sound.trailerOk;
            s["blocks"] = r.sound.blocks;
        }
        j["sound"] = s;
        j["model_code"] = r.model;
        j["model"] = r.modelName;
    }
    json db{{"present", r.db.present}, {"length", r.db.length}};
    if (r.db.present) {
        if (r.values.imagePackage) {
            db["section_offset"] = r.db.sectionOffset;
        }
        db["body_offset"] = r.db.bodyOffset;
        db["kind"] = r.db.trailer.kind;
        db["kind_tag"] = r.db.tagText;
        db["stamp"] = r.db.trailer.stamp;
        db["stamp_text"] = r.db.stampText;
        db["stamp_valid"] = r.db.stampValid;
        db["display"] = r.db.stampDisplay;
        db["control_word"] = r.db.controlWord;
        db["packets"] = r.db.packets;
    }
    j["gps_db"] = db;
    json findings = json::array();
    for (const auto& f : r.readerFindings) {
        findings.push_back({{"text", f.text}, {"rejects", f.rejects}});
    }
    j["inspection"] = {{"accepted", r.readersAccept}, {"findings", findings}};
    json checks = json::array();
    for (const auto& c : r.downloadChecks) {
        checks.push_back({{"part", c.part}, {"pass", c.pass}, {"detail", c.detail}});
    }
    j["download"] = {{"checks", checks}, {"device_models", r.acceptingDeviceModels}};
    return j;
}

void PrintReport(std::ostream& out, const PackageReport& r) {
    if (!r.opened) {
        out << "cannot open the file\n";
        return;
    }
    out << "file length      " << r.fileLength << "\n";
    out << "kind             "
        << (!r.kindKnown            ? "none: the file is too short for the kind test"
            : r.values.imagePackage ? "image package"
                                    : "database file (ends in \"IRDB\")")
        << "\n";
    if (r.fileError) {
        out << "file error       a seek before the start of the file; reading stopped\n";
        return;
    }
    if (r.values.imagePackage) {
        out << "header           UI size " << r.values.uiSize << ", sound flag "
            << int(r.values.soundFlag) << ", DSP size " << r.values.dspSize << ", GPS size "
            << r.values.gpsSize << ", header length " << int(r.values.headerLength) << "\n";
        if (r.extensionLength) {
            out << "sound extension  @12, length " << int(r.extensionLength) << ", sound size "
                << r.values.soundSize << "\n";
        }
        for (const ReportImage& img : r.images) {
            out << std::left << std::setw(17)
                << (std::string(pkgfmt::ImageName(img.kind)) + " image");
            if (!img.present) {
                out << "absent\n";
                continue;
            }
            out << "@" << img.start << " size " << img.size << " span " << img.span << " ("
                << img.blocks << " blocks), trailer @" << img.trailerOffset << ": ";
            if (!img.trailer.hasMagic) {
                out << "no \"DRSW\"\n";
                continue;
            }
            out << "version " << img.trailer.version << ", model code " << int(img.trailer.model)
                << ", tag \"" << img.tagText << "\"\n";
        }
        if (r.sound.present) {
            out << "sound data       @" << r.sound.offset << " size " << r.sound.size
                << ", version " << r.sound.version << ", trailer "
                << (r.sound.trailerOk ? "ok" : "missing") << "\n";
        } else {
            out << "sound data       absent\n";
        }
        out << "model            "
            << (r.model == 255 ? std::string("(no UI image)")
                               : std::to_string(r.model) + " " + r.modelName)
            << "\n";
    }
    if (r.db.present) {
        out << "GPS DB           ";
        if (r.values.imagePackage) {
            out << "section @" << r.db.sectionOffset << ", ";
        }
        out << "body @" << r.db.bodyOffset << " length " << r.db.length << ", kind "
            << KindName(r.db.trailer.kind) << " (\"" << r.db.tagText << "\"), stamp "
            << r.db.stampText << " " << (r.db.stampValid ? "valid" : "invalid") << " -> "
            << r.db.stampDisplay << ", control word " << Hex(r.db.controlWord) << ", "
            << r.db.packets << " packets\n";
    } else {
        out << "GPS DB           absent\n";
    }
    out << "inspection       " << (r.readersAccept ? "accepted" : "rejected") << "\n";
    for (const auto& f : r.readerFindings) {
        out << "  - " << f.text << (f.rejects ? "" : " (message, still accepted)") << "\n";
    }
    out << "download checks\n";
    for (const auto& c : r.downloadChecks) {
        out << "  " << (c.pass ? "pass " : "FAIL ") << std::left << std::setw(7) << c.part
            << c.detail << "\n";
    }
    out << "device models   ";
    for (int m : r.acceptingDeviceModels) {
        out << " " << m;
    }
    if (r.acceptingDeviceModels.empty()) {
        out << " none";
    }
    out << "\n";
}
