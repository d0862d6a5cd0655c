// The connection watcher on the dialog: the watcher engine (device/ConnectionWatch.h)
// runs while "auto connect" is on, and its events become the dialog's texts: while the
// device is missing "Searching...." and the placeholders, when it shows up the version
// read with the buttons disabled, and "Connected!" while it stays.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "device/ConnectionWatch.h"

#include <mutex>

namespace kendral::app {

namespace {

namespace device = kendral::device;

// The dialog's flags decide each pass; the port is held for the whole pass, so that a
// manual "Read Version" or a download that begins meanwhile waits for it. Nothing in
// the pass waits for the user-interface thread.
class DialogWatch : public device::WatchHost {
  public:
    explicit DialogWatch(CFWUpdateManagerDlg& dlg) : m_dlg(dlg), m_window(dlg.Window()) {}

    Turn BeforePass() override {
        if (m_dlg.m_stopRequested) {
            return Turn::kEnd;
        }
        if (m_dlg.m_bAutoConnect == 1) {
            m_serial = std::unique_lock(m_dlg.m_serialLock);
            return m_dlg.m_bDownloading == 0 ? Turn::kWatch : Turn::kStandAside;
        }
        if (m_dlg.m_bDownloading == 1) {
            return Turn::kStandAside;
        }
        // Auto connect is off: one last "Read Version" on the user-interface thread
        // (unless a download has just read the versions), then the end.
        if (m_dlg.m_bDownloadDone == 0) {
            m_window.SendCommand(ctl::kReadVersion);
        }
        return Turn::kEnd;
    }

    void AfterPass() override {
        if (m_serial.owns_lock()) {
            m_serial.unlock();
        }
    }

    // "Start Download" was clicked while the port was searched: the pass ends here,
    // the download has the port and the controls.
    bool StillWatching() override { return m_dlg.m_bDownloading == 0; }

    bool NeedsDealing() const override { return m_dlg.m_bNeedVersionRead == 1; }
    void SetNeedsDealing(bool needs) override { m_dlg.m_bNeedVersionRead = needs ? 1 : 0; }

    // After a completed download the versions were read by the download itself:
    // nothing until the device has gone once.
    bool MayDeal() override { return m_dlg.m_bDownloadDone == 0; }

    bool DealWith(kendral::SerialLink&, const std::string&, device::DeviceVersions& read) override {
        m_window.EnableWindow(ctl::kStartDownload, false);
        m_window.EnableWindow(ctl::kOpen, false);
        m_window.EnableWindow(ctl::kReadVersion, false);
        // The read shows every text itself, "Connected!" or "Disconnected!" last.
        read.connected = m_dlg.ReadDeviceVersions();
        return read.connected;
    }

    void OnWatch(const device::WatchEvent& e) override {
        if (e.read) {
            return;
        }
        if (e.state != device::WatchState::kSearching) {
            m_window.SetDlgItemText(ctl::kConnectionState, "Connected!");
            return;
        }
        // The device is missing. Its model code stays as last read.
        m_dlg.m_bDownloadDone = 0;
        m_window.SetDlgItemText(ctl::kConnectionState, "Searching....");
        m_window.SetDlgItemText(ctl::kDeviceModel, device::kUnreadModel);
        m_window.SetDlgItemText(ctl::kDeviceDsp, device::kUnreadVersionDot);
        m_window.SetDlgItemText(ctl::kDeviceUi, device::kUnreadVersionDot);
        m_window.SetDlgItemText(ctl::kDeviceGps, device::kUnreadVersion);
        m_window.SetDlgItemText(ctl::kDeviceDb, device::kNoStamp);
        m_dlg.ResetDeviceVersions();
    }

  private:
    CFWUpdateManagerDlg& m_dlg;
    DialogWindow& m_window;
    std::unique_lock<std::recursive_mutex> m_serial;
};

} // namespace

unsigned CFWUpdateManagerDlg::ConnectWatcher(CFWUpdateManagerDlg* dlg) {
    DialogWatch watch(*dlg);
    // The watcher's discovery is the window's own: FindPort, which answers the probe.
    device::RunConnectionWatch(dlg->Link(), watch, dlg->m_stopSource.get_token(),
                               device::WatchRules{1, device::WatchDiscovery::kWindow});
    watch.AfterPass();
    return 0;
}

} // namespace kendral::app
