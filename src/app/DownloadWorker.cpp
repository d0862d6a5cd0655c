// The worker thread started by "Start Download": it builds the download's input from
// the dialog's state, runs the download with the dialog's line, shows its events on the
// progress bar and the status label, and ends with one message box.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/DownloadInputFromDialog.h"
#include "app/DownloadProgress.h"
#include "download/Download.h"
#include "download/DownloadTexts.h"

using kendral::app::CFWUpdateManagerDlg;

namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;

namespace {

namespace dl = kendral::download;

class DownloadAdapter : public dl::DownloadEvents {
  public:
    explicit DownloadAdapter(CFWUpdateManagerDlg& dlg) : m_dlg(dlg) {}

    void Run() {
        m_dlg.m_bDownloading = 1;
        // The port first: a watcher pass still under way ends before anything of the
        // device's state is read, and none starts while the download runs, so the
        // model and the versions stay as they are from here on.
        std::unique_lock serial(m_dlg.m_serialLock);
        {
            std::lock_guard handOver(m_dlg.m_handOverLock);
            m_dlg.m_handOverPending = false;
        }
        const dl::DownloadOutcome outcome = dl::RunDownload(DownloadInputFrom(m_dlg), m_dlg.Link(),
                                                            *this, m_dlg.m_stopSource.get_token());
        if (outcome.layout.read) {
            m_dlg.m_uiSize = outcome.layout.uiSpan;
            m_dlg.m_dspSize = outcome.layout.dspSpan;
            m_dlg.m_gpsSize = outcome.layout.gpsSpan;
            m_dlg.m_soundSize = outcome.layout.soundSize;
            m_dlg.m_headerLength = outcome.layout.headerLength;
            m_dlg.m_dbLength = outcome.layout.dbLength;
        }
        serial.unlock();
        Finish(outcome.end);
    }

    void OnPlan(const dl::Plan& plan) override { Show(m_progress.OnPlan(plan)); }
    void OnEvent(const dl::Event& event) override { Show(m_progress.OnEvent(event)); }

  private:
    DialogWindow& Window() { return m_dlg.Window(); }

    void Show(const std::vector<ProgressMove>& moves) {
        for (const ProgressMove& m : moves) {
            switch (m.kind) {
            case ProgressMove::kStatus:
                m_dlg.SetStatusText(m.text);
                break;
            case ProgressMove::kRange:
                Window().SetProgressRange(0, m.value);
                break;
            case ProgressMove::kPos:
                Window().SetProgressPos(m.value);
                break;
            }
        }
    }

    // Shows a message box unless the dialog is going away (its window would never
    // answer while the user-interface thread waits for this thread to end).
    void Message(const char* text, unsigned style) {
        if (!m_dlg.m_stopRequested) {
            Window().MessageBox(text, style);
        }
    }

    // The early ends and the end step, with the port released.
    void Finish(dl::End end) {
        switch (end) {
        case dl::End::kFileOpenFailed:
            m_dlg.EnableControls();
            Message(dl::MessageOf(end), mb::kOk);
            m_dlg.m_bDownloading = 0;
            return;
        case dl::End::kVersionReadFailed:
        case dl::End::kNotCorrectModel:
            Message(dl::MessageOf(end), mb::kIconError);
            m_dlg.EnableControls();
            m_dlg.m_bDownloading = 0;
            return;
        case dl::End::kFileIncorrect:
        case dl::End::kNoGps:
            m_dlg.EnableControls();
            m_dlg.m_bDownloading = 0;
            Message(dl::MessageOf(end), mb::kOk);
            return;
        default:
            break;
        }

        {
            std::lock_guard serial(m_dlg.m_serialLock);
            m_dlg.Link().Close();
        }
        m_dlg.SetStatusText("");
        if (end != dl::End::kCompleted) {
            Window().SetProgressPos(0);
            Message(dl::MessageOf(end), mb::kIconError);
        } else {
            Window().SetProgressRange(0, 1);
            Window().SetProgressPos(1);
            Message(dl::MessageOf(end), mb::kOk);
            if (!m_dlg.m_stopRequested) {
                if (m_dlg.m_bAutoConnect == 1) {
                    m_dlg.ReadDeviceVersions();
                } else {
                    Window().SendCommand(ctl::kReadVersion);
                }
            }
            m_dlg.m_bDownloadDone = 1;
        }
        m_dlg.EnableControls();
        m_dlg.m_bDownloading = 0;
    }

    CFWUpdateManagerDlg& m_dlg;
    DownloadProgress m_progress;
};

} // namespace

kendral::download::DownloadInput DownloadInputFrom(CFWUpdateManagerDlg& dlg) {
    kendral::download::DownloadInput in;
    in.path = dlg.m_filePath;
    in.imagePackage = dlg.m_bImagePackage == 1;
    in.fileModel = dlg.m_fileModel;
    in.dbKind = dlg.m_dbKind;
    in.fileUiVersion = dlg.m_fileUiVersion;
    in.fileDspVersion = dlg.m_fileDspVersion;
    in.fileGpsVersion = dlg.m_fileGpsVersion;
    in.fileSoundVersion = dlg.m_fileSoundVersion;
    in.fileDbVersion = dlg.m_fileDbVersion;
    in.deviceModel = dlg.m_deviceModel.load();
    const auto device = dlg.GetDeviceVersions();
    in.deviceUiVersion = device.ui;
    in.deviceDspVersion = device.dsp;
    in.deviceGpsVersion = device.gps;
    // The box stays enabled during the download: the run asks for it where it decides.
    in.recovery = [&dlg] { return dlg.Window().GetCheck(ctl::kRecoveryMode); };
    in.log = dlg.m_bLogEnabled == 1;
    return in;
}

unsigned CFWUpdateManagerDlg::DownloadWorker(CFWUpdateManagerDlg* dlg) {
    DownloadAdapter(*dlg).Run();
    return 0;
}

int CFWUpdateManagerDlg::EnableControls() {
    m_window.EnableWindow(ctl::kStartDownload, true);
    m_window.EnableWindow(ctl::kOpen, true);
    m_window.EnableWindow(ctl::kReadVersion, true);
    m_window.EnableWindow(ctl::kClose, true);
    m_window.EnableCloseCommand(true);
    return 0;
}

void CFWUpdateManagerDlg::SetStatusText(const std::string& text) {
    m_window.SetDlgItemText(ctl::kStatus, text);
}
