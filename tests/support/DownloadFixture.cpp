/*
 * Prepares the download of an image package or a database file to a virtual device, runs it to its
 * end and reads back what it left. StartDevice links the device's line, the recording window and
 * the dialog; the Prepare methods then write a file and fill the dialog's members directly.
 * RunWorker or ClickStartDownload runs the transfer, after which the accessors read the window's
 * events, the device's transcript, the log and the bytes kept in m_packageBytes. StartDevice has
 * to come before preparing or running, because those steps use the dialog it creates.
 */
#include "support/DownloadFixture.h"

#include "app/ControlIds.h"
#include "package/PackageFormat.h"
#include "protocol/ModelTable.h"
#include "protocol/Versions.h"
#include "serial/PortLister.h"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using kendral::app::CFWUpdateManagerDlg;

namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

namespace {
// Measured in real time, even when the line itself runs in virtual time.
constexpr auto kHangBound = std::chrono::seconds(120);
}

void DownloadFixture::SetUp() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kendral-dl-XXXXXX").string();
    // mkdtemp overwrites the X characters inside tmpl, so the directory's name can be read from
    // tmpl only after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    m_oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
}

// The order matters. The dialog shuts down while the user-interface thread still runs, so a
// command sent meanwhile can still be handled. The dialog is then destroyed before the window and
// the line it was given. The working directory is restored before the test's directory is removed,
// and the error code keeps a failed removal from throwing.
void DownloadFixture::TearDown() {
    if (m_dlg) {
        m_dlg->Shutdown();
    }
    if (m_window) {
        m_window->Stop();
    }
    m_dlg.reset();
    m_window.reset();
    m_device = nullptr;
    m_line.reset();
    std::filesystem::current_path(m_oldCwd);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

devsim::DeviceControl& DownloadFixture::StartDevice(devsim::VirtualDeviceOptions options) {
    m_line = std::make_unique<TestLine>(m_transport);
    // The line owns the device; m_device only points into it and is valid as long as this m_line
    // lives.
    m_device = &m_line->AddDevice(std::move(options));
    m_window = std::make_unique<RecordingWindow>();
    m_dlg = std::make_unique<CFWUpdateManagerDlg>(*m_window);
    m_window->Attach(*m_dlg);
    m_dlg->m_settingsDirectory = m_dir.string();
    m_dlg->SetLink(m_line->Link());
    return *m_device;
}

// Also keeps a copy of the bytes for FileBytes, so after several calls FileBytes refers to the
// last file written.
std::string DownloadFixture::WriteFile(const std::vector<std::uint8_t>& bytes,
                                       const std::string& name) {
    const std::filesystem::path p = m_dir / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    m_packageBytes = bytes;
    return p.string();
}

// Builds the package and sets by hand the values that go with it. A missing part leaves an empty
// version text, and a missing UI or database part leaves 255 as model or kind. With only a UI part
// of version 12, m_fileUiVersion is "12" and the other version texts are empty. A failed ASSERT
// leaves only this method; the calling test goes on unless it checks for the failure.
void DownloadFixture::PreparePackage(const PackageParts& parts) {
    const BuildResult built = BuildImagePackage(parts);
    ASSERT_TRUE(built.ok) << built.error;
    CFWUpdateManagerDlg& d = *m_dlg;
    d.m_filePath = WriteFile(built.bytes);
    d.m_bImagePackage = 1;
    d.m_fileModel = parts.ui ? parts.ui->model : 255;
    d.m_fileUiVersion = parts.ui ? std::to_string(parts.ui->version) : "";
    d.m_fileDspVersion = parts.dsp ? std::to_string(parts.dsp->version) : "";
    d.m_fileGpsVersion = parts.gps ? std::to_string(parts.gps->version) : "";
    d.m_fileSoundVersion = parts.sound ? std::to_string(parts.sound->version) : "";
    d.m_dbKind = parts.gpsDb ? parts.gpsDb->kind : 255;
    d.m_fileDbVersion =
        parts.gpsDb ? kendral::protocol::versions::StampText(parts.gpsDb->stamp) : "";
}

void DownloadFixture::PrepareDatabaseFile(const GpsDbPart& db) {
    const BuildResult built = BuildDatabaseFile(db);
    ASSERT_TRUE(built.ok) << built.error;
    CFWUpdateManagerDlg& d = *m_dlg;
    d.m_filePath = WriteFile(built.bytes, "database.bin");
    d.m_bImagePackage = 0;
    d.m_fileModel = 255;
    d.m_dbKind = db.kind;
    d.m_fileDbVersion = kendral::protocol::versions::StampText(db.stamp);
}

// A model without a name in the model table is stored as 0. Model 1 gets the GPS version "0",
// whatever state.gps holds. The version texts are written under m_stateLock, the model before the
// lock is taken.
void DownloadFixture::PrepareDeviceValues(const devsim::DeviceState& state) {
    CFWUpdateManagerDlg& d = *m_dlg;
    const bool known = kendral::protocol::models::ModelName(state.model).has_value();
    d.m_deviceModel = known ? state.model : 0;
    std::lock_guard lock(d.m_stateLock);
    d.m_deviceUiVersion = std::to_string(state.ui);
    d.m_deviceDspVersion = std::to_string(state.dsp);
    d.m_deviceGpsVersion = state.model == 1 ? "0" : std::to_string(state.gps);
}

void DownloadFixture::WaitForWorker() {
    // The click has started the worker: wait for its thread, a hang within a bound.
    std::promise<void> ended;
    auto done = ended.get_future();
    // std::thread has no join with a time limit, so a helper thread does the join and the promise
    // reports its end. If the click started no worker, the thread is not joinable and the wait
    // ends at once.
    std::thread waiter([this, &ended] {
        if (m_dlg->m_downloadThread.joinable()) {
            m_dlg->m_downloadThread.join();
        }
        ended.set_value();
    });
    if (done.wait_for(kHangBound) != std::future_status::ready) {
        ADD_FAILURE() << "the download did not end\n" << Transcript();
        // The stop request asks the worker to end, since the join below has no time limit of its
        // own. That join also keeps the promise alive until the helper has finished using it.
        m_dlg->m_stopRequested = true;
    }
    waiter.join();
}

// Calls DownloadWorker on a thread of its own instead of the dialog's m_downloadThread, so
// WaitForWorker plays no part here. The future becomes ready when the worker returns; its result
// is not looked at. The flag set to 1 at the start must be back at 0 after the join.
void DownloadFixture::RunWorker() {
    m_dlg->m_bDownloading = 1;
    std::packaged_task<unsigned()> task(
        [this] { return CFWUpdateManagerDlg::DownloadWorker(m_dlg.get()); });
    auto done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(kHangBound) != std::future_status::ready) {
        ADD_FAILURE() << "the download did not end\n" << Transcript();
        m_dlg->m_stopRequested = true;
    }
    worker.join();
    EXPECT_EQ(m_dlg->m_bDownloading, 0);
}

void DownloadFixture::ClickStartDownload() {
    // Click returns only after the command handler has returned, so a worker started by the
    // handler is already in m_downloadThread when the wait begins.
    m_window->Click(ctl::kStartDownload);
    WaitForWorker();
    EXPECT_EQ(m_dlg->m_bDownloading, 0);
}

std::string DownloadFixture::OnlyMessage() const {
    return OnlyMessageBox().text;
}

RecordingWindow::Message DownloadFixture::OnlyMessageBox() const {
    const auto messages = m_window->Messages();
    EXPECT_EQ(messages.size(), 1u);
    // EXPECT lets the method go on, so it needs a value even without a message: an empty text with
    // the style ~0u. With two messages the check fails and the later one is returned.
    return messages.empty() ? RecordingWindow::Message{"", ~0u} : messages.back();
}

std::vector<std::string> DownloadFixture::StatusTexts() const {
    std::vector<std::string> out;
    for (const auto& e : m_window->Events()) {
        if (e.kind == RecordingWindow::Event::Kind::Text && e.id == ctl::kStatus) {
            out.push_back(e.text);
        }
    }
    return out;
}

std::vector<int> DownloadFixture::Positions() const {
    std::vector<int> out;
    for (const auto& e : m_window->Events()) {
        if (e.kind == RecordingWindow::Event::Kind::ProgressPos) {
            out.push_back(e.value);
        }
    }
    return out;
}

std::vector<std::uint8_t> DownloadFixture::FileBytes(std::uint64_t offset,
                                                     std::uint64_t count) const {
    // The end may equal the size: in a package of 10 bytes, offset 8 with count 2 is accepted,
    // while count 3 ends at 11 and fails the test with an empty result.
    if (offset + count > m_packageBytes.size()) {
        ADD_FAILURE() << "range beyond the package";
        return {};
    }
    return {m_packageBytes.begin() + static_cast<std::ptrdiff_t>(offset),
            m_packageBytes.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

std::string DownloadFixture::Transcript() const {
    std::string out;
    // Before StartDevice there is no device, and the text is then empty.
    if (m_device) {
        for (const std::string& line : m_device->Transcript()) {
            out += line + "\n";
        }
    }
    return out;
}

// Counts lines, not occurrences: a line that holds the needle twice adds 1. The device must have
// been started.
int DownloadFixture::CountTranscript(const std::string& needle) const {
    int n = 0;
    for (const std::string& line : m_device->Transcript()) {
        n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

bool DownloadFixture::LogExists() const {
    return std::filesystem::exists(m_dir / "test_log.txt");
}

std::vector<std::string> DownloadFixture::LogLines() const {
    std::vector<std::string> lines;
    // Binary mode keeps CR LF as written, so the split below sees the real line ends. A file that
    // cannot be opened reads as empty and gives no lines.
    std::ifstream in(m_dir / "test_log.txt", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    // Only CR LF ends a line; a lone LF stays inside its line. "a\r\nb" gives "a" and
    // "(unterminated) b", so a missing line end shows up in a comparison.
    for (std::size_t pos; (pos = all.find("\r\n", start)) != std::string::npos; start = pos + 2) {
        lines.push_back(all.substr(start, pos - start));
    }
    if (start < all.size()) {
        lines.push_back("(unterminated) " + all.substr(start));
    }
    return lines;
}

std::vector<std::uint8_t> DownloadFixture::Pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    // The added 1 gives seed 0 a nonzero start, which matters because the shifts and XORs below
    // turn zero into zero forever. Seed 0 starts at x = 1, which becomes 0x2001, stays so after
    // the right shift, then becomes 0x42021, so the first byte is 0x21. The same seed gives the
    // same bytes in each run.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return v;
}

devsim::VirtualDeviceOptions DownloadFixture::Opts(const devsim::DeviceState& state,
                                                   std::vector<std::string> faults,
                                                   int eraseBusyBytes) {
    devsim::VirtualDeviceOptions o;
    o.state = state;
    o.faults = std::move(faults);
    o.eraseBusyBytes = eraseBusyBytes;
    return o;
}
