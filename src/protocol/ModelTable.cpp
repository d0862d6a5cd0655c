// The table of device models.
#include "protocol/ModelTable.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kendral::protocol::models {

namespace {

inline constexpr int kNoDb = -1;

struct Model {
    int code;
    std::string_view name;
    StampKind stamp;
    bool gps;
    int dbKind;                  // the kind of GPS database it takes; kNoDb: none
    std::array<int, 3> packages; // the package models it takes (0: no more)
    bool compareStamps;          // false: its DB kind is written without comparing stamps
};

constexpr std::array<Model, 6> kModels{{
    {1, "Lumo", StampKind::kNone, false, kNoDb, {1}, true},
    {3, "Brava", StampKind::kDate, true, 0, {3}, true},
    {4, "Brava NZeal", StampKind::kVersion, true, 1, {4}, true},
    {7, "Sirra", StampKind::kDate, true, 0, {7}, true},
    {8, "Sirra NZeal", StampKind::kVersion, true, 1, {8}, true},
    {9, "Sirra Israel", StampKind::kDate, true, 2, {9}, true},
}};

// A device whose code is outside the table: it takes the packages of the date-stamp
// models and a date DB, which is written without comparing stamps; a DB of another
// kind is not a wrong model but an invalid DB.
constexpr Model kUnknownDevice{kUnknown, "", StampKind::kNone, true, 0, {1, 3, 7}, false};

const Model* Find(int code) {
    for (const Model& m : kModels) {
        if (m.code == code) {
            return &m;
        }
    }
    return nullptr;
}

const Model* FindDevice(int deviceModel) {
    return deviceModel == kUnknown ? &kUnknownDevice : Find(deviceModel);
}

} // namespace

std::optional<std::string> ModelName(int code) {
    const Model* m = Find(code);
    if (m == nullptr) {
        return std::nullopt;
    }
    return std::string(m->name);
}

StampKind StampKindOf(int deviceModel) {
    const Model* m = FindDevice(deviceModel);
    return m == nullptr ? StampKind::kNone : m->stamp;
}

bool HasGps(int deviceModel) {
    const Model* m = FindDevice(deviceModel);
    return m == nullptr || m->gps;
}

PackageVerdict CheckPackageModel(int packageModel, int deviceModel) {
    if (packageModel == kNotRead) {
        return PackageVerdict::kAccepted;
    }
    if (Find(packageModel) == nullptr) {
        return PackageVerdict::kWrongModel;
    }
    if (deviceModel == kNotRead) {
        return PackageVerdict::kVersionsNotRead;
    }
    const Model* device = FindDevice(deviceModel);
    const bool takes = device != nullptr && packageModel != 0 &&
                       std::find(device->packages.begin(), device->packages.end(), packageModel) !=
                           device->packages.end();
    return takes ? PackageVerdict::kAccepted : PackageVerdict::kWrongModel;
}

DbVerdict CheckDbKind(int deviceModel, int dbKind) {
    const Model* device = FindDevice(deviceModel);
    if (device == nullptr || device->dbKind == kNoDb) {
        return DbVerdict::kModelMismatch;
    }
    if (dbKind != device->dbKind) {
        return device->compareStamps ? DbVerdict::kModelMismatch : DbVerdict::kInvalidDb;
    }
    return device->compareStamps ? DbVerdict::kCompareStamps : DbVerdict::kWriteWithoutComparing;
}

} // namespace kendral::protocol::models
