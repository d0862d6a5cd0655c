// The dialog's life: construction, the worker threads it owns, and their end.
#include "app/CFWUpdateManagerDlg.h"

namespace kendral::app {

CFWUpdateManagerDlg::CFWUpdateManagerDlg(DialogWindow& window) : m_window(window) {}

// No thread may outlive the state it works on: the destructor stops and joins them.
CFWUpdateManagerDlg::~CFWUpdateManagerDlg() {
    Shutdown();
}

CFWUpdateManagerDlg::DeviceVersionTexts CFWUpdateManagerDlg::GetDeviceVersions() const {
    std::lock_guard lock(m_stateLock);
    return {m_deviceUiVersion, m_deviceDspVersion, m_deviceGpsVersion};
}

void CFWUpdateManagerDlg::ResetDeviceVersions() {
    std::lock_guard lock(m_stateLock);
    m_deviceUiVersion = "0";
    m_deviceDspVersion = "0";
    m_deviceGpsVersion = "0";
}

void CFWUpdateManagerDlg::StartWatcher() {
    std::lock_guard lock(m_threadLock);
    if (m_watcherRunning || m_stopRequested) {
        return; // a running watcher sees m_bAutoConnect set again and goes on
    }
    // A watcher that ended by itself has cleared m_watcherRunning as its last action.
    if (m_pConnectThread && m_pConnectThread->joinable()) {
        m_pConnectThread->join();
    }
    m_bNeedVersionRead = 1;
    m_watcherRunning = true;
    m_pConnectThread = std::make_unique<std::thread>([this] { RunWatcher(); });
}

void CFWUpdateManagerDlg::RunWatcher() {
    for (;;) {
        ConnectWatcher(this);
        std::lock_guard lock(m_threadLock);
        // Switched on again while the watcher was ending (it may have been waiting
        // for its last "Read Version"): the click found it still running and started
        // none, so it goes on watching.
        if (m_stopRequested || m_bAutoConnect != 1) {
            m_watcherRunning = false;
            return;
        }
        m_bNeedVersionRead = 1;
    }
}

void CFWUpdateManagerDlg::StartDownloadWorker() {
    std::lock_guard lock(m_threadLock);
    if (m_stopRequested) {
        return;
    }
    if (m_downloadThread.joinable()) {
        // The previous worker may still be in its last steps (waiting for a message
        // box on this very thread): keep it to be joined at shutdown.
        if (m_downloadRunning) {
            m_retiredThreads.push_back(std::move(m_downloadThread));
        } else {
            m_downloadThread.join();
        }
    }
    m_downloadRunning = true;
    m_downloadThread = std::thread([this] {
        DownloadWorker(this);
        m_downloadRunning = false;
    });
}

void CFWUpdateManagerDlg::Shutdown() {
    m_stopRequested = true;
    m_stopSource.request_stop();

    std::unique_ptr<std::thread> watcher;
    std::thread download;
    std::vector<std::thread> retired;
    {
        std::lock_guard lock(m_threadLock);
        watcher = std::move(m_pConnectThread);
        download = std::move(m_downloadThread);
        retired = std::move(m_retiredThreads);
    }
    if (watcher && watcher->joinable()) {
        watcher->join();
    }
    if (download.joinable()) {
        download.join();
    }
    for (std::thread& t : retired) {
        if (t.joinable()) {
            t.join();
        }
    }
}

} // namespace kendral::app
