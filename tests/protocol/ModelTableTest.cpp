// The one table of device models against the rules it stands for: the model check of
// an image package, the GPS DB decision, the model without GPS.
#include "protocol/ModelTable.h"

#include <gtest/gtest.h>

namespace {

namespace models = kendral::protocol::models;
using models::DbVerdict;
using models::PackageVerdict;

struct PackageCase {
    int package;
    int device; // 0: a code outside the table; 255: versions not read
    PackageVerdict verdict;
};

TEST(ModelTable, PackageModelAgainstTheDevice) {
    const PackageCase cases[] = {
        {255, 255, PackageVerdict::kAccepted}, // no model in the package: any device
        {255, 7, PackageVerdict::kAccepted},
        {7, 7, PackageVerdict::kAccepted},
        {8, 7, PackageVerdict::kWrongModel},
        {1, 1, PackageVerdict::kAccepted},
        // The date-stamp models and the model without GPS go into a device outside the
        // table; the version-stamp models do not.
        {1, 0, PackageVerdict::kAccepted},
        {3, 0, PackageVerdict::kAccepted},
        {7, 0, PackageVerdict::kAccepted},
        {4, 0, PackageVerdict::kWrongModel},
        {9, 0, PackageVerdict::kWrongModel},
        // A device whose versions were not read, for a package model in the table.
        {7, 255, PackageVerdict::kVersionsNotRead},
        {9, 255, PackageVerdict::kVersionsNotRead},
        // A package model outside the table is wrong for every device.
        {0, 0, PackageVerdict::kWrongModel},
        {2, 7, PackageVerdict::kWrongModel},
        {5, 255, PackageVerdict::kWrongModel},
        {63, 63, PackageVerdict::kWrongModel},
    };
    for (const PackageCase& c : cases) {
        EXPECT_EQ(models::CheckPackageModel(c.package, c.device), c.verdict)
            << "package " << c.package << ", device " << c.device;
    }
}

struct DbCase {
    int device;
    int kind; // 0 "LRDB", 1 "DFDB", 2 "IRDB", 255 other
    DbVerdict verdict;
};

TEST(ModelTable, DbKindAgainstTheDevice) {
    const DbCase cases[] = {
        {3, 0, DbVerdict::kCompareStamps},
        {7, 0, DbVerdict::kCompareStamps},
        {4, 1, DbVerdict::kCompareStamps},
        {8, 1, DbVerdict::kCompareStamps},
        {9, 2, DbVerdict::kCompareStamps},
        {3, 2, DbVerdict::kModelMismatch},
        {8, 0, DbVerdict::kModelMismatch},
        {9, 0, DbVerdict::kModelMismatch},
        {7, 255, DbVerdict::kModelMismatch},
        {1, 2, DbVerdict::kModelMismatch},
        {2, 0, DbVerdict::kModelMismatch},
        {255, 2, DbVerdict::kModelMismatch},
        {0, 0, DbVerdict::kWriteWithoutComparing},
        {0, 2, DbVerdict::kInvalidDb},
        {0, 1, DbVerdict::kInvalidDb},
    };
    for (const DbCase& c : cases) {
        EXPECT_EQ(models::CheckDbKind(c.device, c.kind), c.verdict)
            << "device " << c.device << ", kind " << c.kind;
    }
}

TEST(ModelTable, OnlyTheLumoLacksGps) {
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(models::HasGps(code), code != 1) << code;
    }
    EXPECT_EQ(models::StampKindOf(0), models::StampKind::kNone);
    EXPECT_EQ(models::StampKindOf(9), models::StampKind::kDate);
    EXPECT_EQ(models::StampKindOf(4), models::StampKind::kVersion);
}

} // namespace
