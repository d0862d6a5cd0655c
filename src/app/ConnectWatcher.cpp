// The connection watcher: while "auto connect" is on it looks for the device about
// twice a second, shows "Searching...." while it is missing, reads its versions once
// when it shows up and "Connected!" while it stays.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "device/DeviceQueries.h"
#include "protocol/Wire.h"

#include <mutex>

namespace {

constexpr std::uint32_t kPauseMs = 500;

} // namespace

unsigned CFWUpdateManagerDlg::ConnectWatcher(CFWUpdateManagerDlg* dlg) {
    DialogWindow& window = dlg->m_window;
    for (;;) {
        if (dlg->m_stopRequested) {
            return 0;
        }
        if (dlg->m_bAutoConnect == 1) {
            // The port is held for the whole pass, so that a manual "Read Version" or
            // a download that begins meanwhile waits for it. Nothing in the pass waits
            // for the user-interface thread.
            std::lock_guard serial(dlg->m_serialLock);
            if (dlg->m_bDownloading == 0) {
                const int found = dlg->Link().FindPort(kendral::protocol::kProbeByte,
                                                       kendral::protocol::kProbeBaud,
                                                       kendral::protocol::kQueryProbeTries);
                if (dlg->m_bDownloading == 1) {
                    // "Start Download" was clicked while the port was searched: the
                    // pass ends here, the download has the port and the controls.
                } else if (found != PORT_OK) {
                    // The device is missing. Its model code stays as last read.
                    dlg->m_bNeedVersionRead = 1;
                    dlg->m_bDownloadDone = 0;
                    window.SetDlgItemText(ctl::kConnectionState, "Searching....");
                    window.SetDlgItemText(ctl::kDeviceModel, kendral::device::kUnreadModel);
                    window.SetDlgItemText(ctl::kDeviceDsp, kendral::device::kUnreadVersionDot);
                    window.SetDlgItemText(ctl::kDeviceUi, kendral::device::kUnreadVersionDot);
                    window.SetDlgItemText(ctl::kDeviceGps, kendral::device::kUnreadVersion);
                    window.SetDlgItemText(ctl::kDeviceDb, kendral::device::kNoStamp);
                    dlg->ResetDeviceVersions();
                } else if (dlg->m_bNeedVersionRead == 1) {
                    // After a completed download the versions were read by the download
                    // itself: nothing until the device has gone once.
                    if (dlg->m_bDownloadDone == 0) {
                        window.EnableWindow(ctl::kStartDownload, false);
                        window.EnableWindow(ctl::kOpen, false);
                        window.EnableWindow(ctl::kReadVersion, false);
                        if (dlg->ReadDeviceVersions()) {
                            dlg->m_bNeedVersionRead = 0;
                        }
                    }
                } else {
                    window.SetDlgItemText(ctl::kConnectionState, "Connected!");
                }
            }
        } else if (dlg->m_bDownloading == 0) {
            // Auto connect is off: one last "Read Version" on the user-interface
            // thread (unless a download has just read the versions), then the end.
            if (dlg->m_bDownloadDone == 0) {
                window.SendCommand(ctl::kReadVersion);
            }
            return 0;
        }

        // The pause before the next pass, on the line's clock; a stop request ends it
        // at once.
        if (!dlg->Link().IdlePause(kPauseMs, dlg->m_stopSource.get_token())) {
            return 0;
        }
    }
}
