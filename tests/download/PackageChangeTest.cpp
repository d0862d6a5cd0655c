// A package that changes on disk while a download runs: the device gets the package's
// bytes as they were when the download began, or the download fails; never a mix.
#include "support/DownloadFixture.h"

#include "app/ControlIds.h"
#include "download/DownloadTexts.h"

#include <cstdio>
#include <fstream>

namespace dltext = kendral::download::text;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

namespace {

namespace fs = std::filesystem;

struct ChangeCase {
    const char* name;
    // What happens to the file once the UI image is written and the DSP image is next.
    void (*change)(const fs::path& file, std::uint64_t dspStart);
    const char* message;
    bool dspWritten;
};

void Truncate(const fs::path& file, std::uint64_t dspStart) {
    fs::resize_file(file, dspStart + 100);
}

void RewriteInPlace(const fs::path& file, std::uint64_t dspStart) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(dspStart));
    const std::string other(700, 'X');
    f.write(other.data(), static_cast<std::streamsize>(other.size()));
}

void ReplaceUnderItsName(const fs::path& file, std::uint64_t) {
    const fs::path other = file.string() + ".new";
    std::ofstream(other, std::ios::binary) << std::string(4096, 'Y');
    fs::rename(other, file);
}

class PackageChange : public DownloadFixture, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PackageChange, DeviceGetsTheOriginalBytesOrNothing) {
    const ChangeCase& c = GetParam();
    devsim::DeviceState state;
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(6 * 512 - 7, 1), static_cast<std::uint16_t>(state.ui + 1),
                         state.model, "", "DRSW"};
    parts.dsp = ImagePart{Pattern(3 * 512 - 7, 2), static_cast<std::uint16_t>(state.dsp + 1),
                          state.model, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    const auto original = m_packageBytes;
    const std::uint64_t uiStart = 12;
    const std::uint64_t dspStart = uiStart + 6 * 512;

    m_window->SetEventHook([&](const RecordingWindow::Event& e) {
        if (e.kind == RecordingWindow::Event::Kind::Text && e.id == ctl::kStatus &&
            e.text == dltext::kStatusDsp) {
            c.change(m_dlg->m_filePath, dspStart);
        }
    });
    RunWorker();

    EXPECT_EQ(OnlyMessage(), c.message) << Transcript();
    const std::vector<std::uint8_t> ui(original.begin() + uiStart,
                                       original.begin() + uiStart + 6 * 512);
    EXPECT_EQ(Device().Stored("ui"), ui);
    if (c.dspWritten) {
        const std::vector<std::uint8_t> dsp(original.begin() + dspStart,
                                            original.begin() + dspStart + 3 * 512);
        EXPECT_EQ(Device().Stored("dsp"), dsp);
    } else {
        EXPECT_EQ(Device().Served("DSW"), 0);
        EXPECT_EQ(CountTranscript("DSW"), 0) << "nothing of the DSP image was announced";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PackageChange,
    ::testing::Values(ChangeCase{"Truncated", Truncate, dltext::kFailed, false},
                      ChangeCase{"RewrittenInPlace", RewriteInPlace, dltext::kFailed, false},
                      // The open file keeps the old content, but it was unlinked: the
                      // download cannot tell that from a change and stops.
                      ChangeCase{"ReplacedUnderItsName", ReplaceUnderItsName, dltext::kFailed,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
