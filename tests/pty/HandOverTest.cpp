// The hand-over of the port at "Start Download" while the connection watcher is in the
// middle of a pass: from the click on, only the download uses the port, no control is
// enabled before the download's end step, and a second click starts nothing.
#include "support/DownloadFixture.h"

#include "app/ControlIds.h"
#include "download/DownloadTexts.h"

#include <condition_variable>
#include <mutex>

namespace dltext = kendral::download::text;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

namespace {

using Kind = RecordingWindow::Event::Kind;

// Lists the device's port, but its first listing waits until the test lets it go: the
// watcher is then inside FindPort, holding the port.
class GatedLister : public PortLister {
  public:
    explicit GatedLister(std::string port) : m_port(std::move(port)) {}

    std::vector<std::string> ListPorts() override {
        std::unique_lock lock(m_mutex);
        if (!m_passed) {
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            m_passed = true;
        }
        return {m_port};
    }
    bool WaitEntered(std::chrono::milliseconds bound) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_entered; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    std::string m_port;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
    bool m_passed = false;
};

// Real threads on a real line: the watcher waits inside FindPort while the click runs.
class HandOver : public DownloadFixture {
  protected:
    HandOver() { m_transport = Transport::Pty; }
};

TEST_F(HandOver, ClickWhileTheWatcherSearchesHandsThePortOverWhole) {
    devsim::DeviceState state;
    StartDevice(Opts(state));
    auto lister = std::make_shared<GatedLister>(Device().PortName());
    m_dlg->Link().SetPortLister(lister);

    PackageParts parts;
    parts.ui = ImagePart{Pattern(3000, 7), static_cast<std::uint16_t>(state.ui + 1), state.model,
                         "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    // Auto connect on: the watcher's first pass stops inside FindPort with the port.
    m_window->Click(ctl::kAutoConnect);
    ASSERT_TRUE(lister->WaitEntered(std::chrono::seconds(10)));
    const int servedBefore = Device().Served("SWV");

    m_window->Click(ctl::kStartDownload);
    const std::size_t clickEnd = m_window->Events().size();
    lister->Open();
    // A second click while the download runs starts nothing.
    m_window->Click(ctl::kStartDownload);
    WaitForWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(Device().Served("UWS"), 1);
    EXPECT_EQ(Device().Served("SWV"), servedBefore + 1)
        << "only the download's own version read after the write";

    // Between the click and the message of the end, no control came back.
    const auto events = m_window->Events();
    for (std::size_t i = clickEnd; i < events.size(); ++i) {
        if (events[i].kind == Kind::MessageBox) {
            break;
        }
        EXPECT_FALSE((events[i].kind == Kind::Enable && events[i].flag) ||
                     (events[i].kind == Kind::CloseCommand && events[i].flag))
            << "control " << events[i].id << " enabled during the download (event " << i << ")";
    }
    EXPECT_TRUE(m_window->Enabled(ctl::kStartDownload));
}

} // namespace
