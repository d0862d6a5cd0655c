// Start-up of the dialog and its command handlers.
#include "app/CFWUpdateManagerDlg.h"

#include "app/ControlIds.h"
#include "app/Settings.h"
#include "download/Download.h"

#include "KendralVersion.h"

#include <cstdlib>

using kendral::platform::Settings;

namespace kendral::app {

bool CFWUpdateManagerDlg::OnInitDialog() {
    // The settings file: created empty when missing, its path fixed once so that a
    // later change of the current directory does not move it.
    m_iniPath = Settings::PathIn(m_settingsDirectory);
    const Settings settings(m_iniPath);
    settings.EnsureExists();
    const std::string autoConnectState =
        settings.ReadString(Settings::kSectionAutoConnect, Settings::kKeyAutoConnectState,
                            Settings::kDefaultString, Settings::kAutoConnectBuffer);

    // The wire trace (KENDRAL_TRACE=FILE): every byte on the line, both ways, from
    // here on. A file that cannot be written leaves the line untraced.
    if (const char* trace = std::getenv(Settings::kTraceVariable); trace && *trace && !m_trace) {
        m_traceFile.open(trace, std::ios::out | std::ios::trunc);
        if (m_traceFile) {
            m_trace = std::make_unique<kendral::TracingLink>(Link(), m_traceFile);
            m_trace->Begin("kendral " + std::string(kendral::kVersion) + " window");
            SetLink(*m_trace);
        }
    }

    // Ports the system does not list (a virtual device, for instance) come after its own.
    if (auto* lister = dynamic_cast<SystemPortLister*>(&Link().GetPortLister())) {
        lister->SetExtraPorts(settings.ReadExtraPorts());
    }

    m_bDownloading = 0;

    if (autoConnectState == Settings::kCheckOn) {
        m_window.SetCheck(ctl::kAutoConnect, true);
        OnBnClickedAutoConnect();
    }
    if (m_bAutoConnect == 0) {
        m_bNeedVersionRead = 1;
        m_window.SendCommand(ctl::kReadVersion);
    }

    m_filePath = settings.ReadString(Settings::kSectionLatestFile, Settings::kKeyFilePath,
                                     Settings::kDefaultString, Settings::kFilePathBuffer);
    SetFileNameText(settings.ReadString(Settings::kSectionLatestFile, Settings::kKeyFileName,
                                        Settings::kDefaultString, Settings::kFileNameBuffer));
    m_bLogEnabled = settings.ReadInt(Settings::kSectionLogging, Settings::kKeyLogEnabled, 0);
    return true;
}

void CFWUpdateManagerDlg::OnCommand(int id) {
    switch (id) {
    case ctl::kOpen:
        OnBnClickedOpen();
        break;
    case ctl::kFileName:
        OnEnChangeFileName();
        break;
    case ctl::kStartDownload:
        OnBnClickedStartDownload();
        break;
    case ctl::kClose:
        OnBnClickedClose();
        break;
    case ctl::kReadVersion:
        OnBnClickedReadVersion();
        break;
    case ctl::kAutoConnect:
        OnBnClickedAutoConnect();
        break;
    default:
        break;
    }
}

void CFWUpdateManagerDlg::SetFileNameText(const std::string& text) {
    m_fileName = text;
    m_window.SetDlgItemText(ctl::kFileName, text);
    OnEnChangeFileName();
}

void CFWUpdateManagerDlg::OnEnChangeFileName() {
    ReparsePackage();
}

void CFWUpdateManagerDlg::OnBnClickedAutoConnect() {
    const bool checked = m_window.GetCheck(ctl::kAutoConnect);
    if (checked) {
        m_bAutoConnect = 1;
        m_bDownloadDone = 0;
        StartWatcher();
    } else {
        // The watcher is not stopped here: it ends by itself at its next pass.
        m_bAutoConnect = 0;
        m_bDownloadDone = 0;
    }
    Settings(m_iniPath).WriteString(Settings::kSectionAutoConnect, Settings::kKeyAutoConnectState,
                                    checked ? Settings::kCheckOn : Settings::kCheckOff);
}

void CFWUpdateManagerDlg::OnBnClickedReadVersion() {
    if (m_bAutoConnect == 1) {
        m_bNeedVersionRead = 1; // the watcher reads at its next pass
        return;
    }
    m_window.EnableWindow(ctl::kStartDownload, false);
    m_window.EnableWindow(ctl::kOpen, false);
    m_window.EnableWindow(ctl::kReadVersion, false);
    ReadDeviceVersions(); // enables the controls again when it ends
}

void CFWUpdateManagerDlg::OnBnClickedStartDownload() {
    if (m_bDownloading == 1) {
        return; // one download at a time, whatever the state of the buttons
    }
    OnBnClickedReadVersion();
    ReparsePackage();

    {
        // From here on the controls stay disabled until the worker's end step: a
        // watcher pass already under way (it holds m_serialLock, which the worker waits
        // for) finds m_handOverPending and enables nothing.
        std::lock_guard handOver(m_handOverLock);
        m_window.EnableWindow(ctl::kStartDownload, false);
        m_window.EnableWindow(ctl::kOpen, false);
        m_window.EnableWindow(ctl::kReadVersion, false);
        m_window.EnableWindow(ctl::kClose, false);
        m_window.SetProgressPos(0);
        m_window.EnableCloseCommand(false);
        m_handOverPending = true;
        // The port belongs to the download from here on: a watcher pass that starts
        // now leaves it alone, and one already running is waited for.
        m_bDownloading = 1;
    }

    {
        // Without a DSP version (or a GPS version on a model that has GPS) the UI
        // image is written even when its version matches.
        std::lock_guard lock(m_stateLock);
        if (!kendral::download::UiVersionCounts(m_deviceModel, m_deviceDspVersion,
                                                m_deviceGpsVersion)) {
            m_deviceUiVersion.assign(1, '0');
        }
    }
    StartDownloadWorker();
}

void CFWUpdateManagerDlg::OnBnClickedClose() {
    m_window.EndProcess(0);
}

} // namespace kendral::app
