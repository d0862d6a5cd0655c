// Fuzzes the package format readers and the package report over arbitrary files.
#include "FuzzFile.h"
#include "package/PackageReader.h"
#include "package/PackageReport.h"
#include "package/Scramblers.h"

#include <vector>

using kendral::package::DbTrailer;
using kendral::package::GpsSizeWidth;
using kendral::package::ImageTrailer;
using kendral::package::PackageReader;
using kendral::platform::CFile;

namespace pkgfmt = kendral::package::format;

// Reader results only steer which read comes next; the one property checked here is the scrambler
// round trip at the end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzFile file;
    const std::string& path = file.Write(data, size);

    // The file is reopened for each width, so the second pass does not begin where the first
    // stopped reading.
    for (GpsSizeWidth width : {GpsSizeWidth::Bits24, GpsSizeWidth::Bits32}) {
        CFile f;
        if (!f.Open(path, CFile::modeRead | CFile::typeBinary)) {
            return 0;
        }
        PackageReader r(f);
        if (!r.ReadKindAndHeader(width)) {
            continue;
        }
        if (r.Values().imagePackage) {
            for (auto kind :
                 {pkgfmt::ImageKind::Ui, pkgfmt::ImageKind::Dsp, pkgfmt::ImageKind::Gps}) {
                if (r.ImageSize(kind)) {
                    ImageTrailer t;
                    r.ReadImageTrailer(kind, t);
                }
            }
            if (r.Values().soundSize) {
                std::uint16_t version = 0;
                // A failure here skips the database trailer and moves on to the next width.
                if (!r.ReadSoundInfo(version)) {
                    continue;
                }
            }
        }
        if (r.Values().dbLength) {
            DbTrailer t;
            r.ReadDbTrailer(t);
        }
    }
    InspectPackageFile(path);

    std::vector<std::uint8_t> buf(data, data + size);
    DescramblePackageBytes(buf.data(), buf.size());
    ScramblePackageBytes(buf.data(), buf.size());
    // The last argument comes from data, not buf, so both calls get the same value: input 05 10
    // passes 5 twice. Empty input has no first byte, hence 0.
    DescrambleDbBytes(buf.data(), buf.size(), size ? data[0] : 0);
    ScrambleDbBytes(buf.data(), buf.size(), size ? data[0] : 0);
    // One comparison covers both pairs, which together must give back the input; otherwise the
    // trap makes the fuzzer record a crash.
    if (buf != std::vector<std::uint8_t>(data, data + size)) {
        __builtin_trap();
    }
    return 0;
}
