// Time to inspect package files of 1 MiB and 256 MiB. The readers touch only the
// header, the trailers and the GPS DB header, so the time must not grow with the size.
// The files are sparse: only the bytes the readers look at are written.
#include "BenchHelp.h"
#include "app/CFWUpdateManagerDlg.h"
#include "app/NullWindow.h"
#include "package/PackageFormat.h"
#include "package/PackageReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using kendral::app::CFWUpdateManagerDlg;

namespace pkgfmt = kendral::package::format;

namespace {

// pwrite takes its own offset, so the calls may come in any order and the shared file position
// never matters. Writing past the current end extends the file and leaves a hole that reads as
// zeros. A short write counts as a failure and ends the program.
void WriteAt(int fd, std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(bytes.size())) {
        std::perror("pwrite");
        std::exit(1);
    }
}

// Builds nine bytes: the low byte of version, one fixed byte, four fixed letters and the first
// three characters of tag. The tag must have at least three characters, and a version above 255
// would lose its high byte.
std::vector<std::uint8_t> Trailer(std::uint16_t version, const char* tag) {
    std::vector<std::uint8_t> t = {static_cast<std::uint8_t>(version),
                                   7 << 2,
                                   'D',
                                   'R',
                                   'S',
                                   'W',
                                   static_cast<std::uint8_t>(tag[0]),
                                   static_cast<std::uint8_t>(tag[1]),
                                   static_cast<std::uint8_t>(tag[2])};
    return t;
}

// A sparse package of about total bytes: a UI image, a DSP image that takes the room,
// and a GPS DB of 1036 bytes at the end. Returns the file's length.
std::uint64_t MakeSparsePackage(const std::string& path, std::uint64_t total) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    const std::uint32_t ui = 1000;
    // Comes to 1036. It counts the bytes after the 12-byte GPS DB header, including the 8-byte
    // trailer at their end.
    const std::uint32_t dbLength = 12 + 128 * 8;
    const std::uint64_t fixed = 12 + pkgfmt::ImageSpan(ui) + 12 + dbLength;
    // Whole 512-byte units of the remaining room, less 520. With 10000 bytes left, 19 units give
    // 9728 and dsp becomes 9208. The arithmetic is unsigned, so total must exceed fixed by enough
    // to cover the 520 or the result wraps.
    const auto dsp = static_cast<std::uint32_t>((total - fixed) / 512 * 512 - 521 + 1);
    // Starts zeroed, so bytes 8 to 11, which nothing below sets, stay zero.
    std::vector<std::uint8_t> header(12, 0);
    pkgfmt::PutLe24(header.data(), ui);
    pkgfmt::PutLe32(header.data() + 4, dsp);
    WriteAt(fd, 0, header);
    WriteAt(fd, 12 + pkgfmt::ImageBlocksLength(ui), Trailer(12, "MAI"));
    const std::uint64_t dspStart = 12 + pkgfmt::ImageSpan(ui);
    WriteAt(fd, dspStart + pkgfmt::ImageBlocksLength(dsp), Trailer(3, "DSP"));
    const std::uint64_t c = dspStart + pkgfmt::ImageSpan(dsp);
    std::vector<std::uint8_t> dbHeader = {'G', 'P', 'S', 'D', 0, 0, 0, 0, 0, 0, 0, 0};
    pkgfmt::PutLe32(dbHeader.data() + 8, dbLength);
    WriteAt(fd, c, dbHeader);
    std::vector<std::uint8_t> dbTrailer(8);
    pkgfmt::PutLe32(dbTrailer.data(), 20140131);
    std::copy_n("LRDB", 4, dbTrailer.begin() + 4);
    // Begins at c + 1040 and ends at c + 1048, which is exactly the file length returned.
    WriteAt(fd, c + 12 + dbLength - 8, dbTrailer);
    const std::uint64_t length = c + 12 + dbLength;
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        std::perror("ftruncate");
        std::exit(1);
    }
    ::close(fd);
    return length;
}

// Times each call separately and sorts the times, so a few slow outliers hardly move the result.
// For an even count it takes the upper of the two middle values: 200 runs give t[100]. runs must
// be at least 1, since an empty vector has no middle element.
template <typename Fn> double MedianMicros(Fn fn, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        t.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

namespace {
constexpr const char* kHelp = R"(Usage: bench_package
Times the inspection of package files of 1 MiB and 256 MiB (median of 200
runs); the readers touch only headers and trailers.
Goal: under 1000 us for both sizes, the time not growing with the size.
)";
} // namespace

int main(int argc, char** argv) {
    if (const auto code = kendral::bench::AnswerHelp(argc, argv, kHelp, false)) {
        return *code;
    }

    char dirTemplate[] = "/tmp/kendral-bench-XXXXXX";
    const char* dir = ::mkdtemp(dirTemplate);
    if (!dir) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf(
        "package inspection time (median of 200 runs); goal: under 1000 us for both sizes,\n"
        "independent of the size\n");
    bool allMet = true;
    for (const std::uint64_t size : {1ull << 20, 256ull << 20}) {
        const std::string path =
            std::string(dir) + "/package-" + std::to_string(size >> 20) + "MiB.bin";
        const std::uint64_t length = MakeSparsePackage(path, size);

        NullWindow window;
        CFWUpdateManagerDlg dlg(window);
        dlg.m_filePath = path;
        dlg.ReparsePackage();
        if (dlg.m_dspSize == 0 || dlg.m_dbLength == 0 || dlg.m_fileDbVersion != "20140131") {
            std::fprintf(stderr, "the sparse package was not read as expected\n");
            return 1;
        }
        const double reparse = MedianMicros([&] { dlg.ReparsePackage(); }, 200);
        const double report = MedianMicros([&] { (void)InspectPackageFile(path); }, 200);
        const bool met = reparse < 1000 && report < 1000;
        allMet = allMet && met;
        std::printf("  %4llu MiB (%llu bytes): re-parse %8.1f us, kendral-pkg inspect report %8.1f "
                    "us  %s\n",
                    static_cast<unsigned long long>(size >> 20),
                    static_cast<unsigned long long>(length), reparse, report,
                    met ? "goal met" : "GOAL MISSED");
        std::remove(path.c_str());
    }
    ::rmdir(dir);
    std::printf("result: %s\n", allMet ? "goal met" : "goal missed");
    return 0;
}
