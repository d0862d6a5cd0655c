#pragma once
#include "app/DialogWindow.h"
#include "platform/CFile.h"
#include "serial/CSerialPort.h"
#include "serial/TracingLink.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kendral::app {

// The main dialog without a toolkit: every piece of state of the tool, the command
// handlers and the threads that work on it. It reaches the screen only through a
// DialogWindow. The member functions live in app/ (start-up, handlers, version read,
// watcher, package inspection, each an adapter of the values that device/ and package/
// return) and download/ (worker, image and database transfer).
class CFWUpdateManagerDlg {
  public:
    explicit CFWUpdateManagerDlg(DialogWindow& window);
    virtual ~CFWUpdateManagerDlg();
    CFWUpdateManagerDlg(const CFWUpdateManagerDlg&) = delete;
    CFWUpdateManagerDlg& operator=(const CFWUpdateManagerDlg&) = delete;

    DialogWindow& Window() { return m_window; }

    // The line that every dialogue with the device uses: m_serial, unless a caller
    // (a test on a virtual line) has put another one in its place before start-up.
    kendral::SerialLink& Link() { return *m_link; }
    void SetLink(kendral::SerialLink& link) { m_link = &link; }

    // ---- start-up and handlers (app/) ----
    bool OnInitDialog();
    // Dispatches the command of a control, as WM_COMMAND does. Front ends call it on
    // the user-interface thread for clicks and for DialogWindow::SendCommand.
    void OnCommand(int id);
    void OnBnClickedOpen();
    void OnEnChangeFileName();
    void OnBnClickedStartDownload();
    void OnBnClickedClose();
    void OnBnClickedReadVersion();
    void OnBnClickedAutoConnect();
    // Sets the text of the file-name edit (1001) and raises its change
    // notification, which re-parses the package.
    void SetFileNameText(const std::string& text);
    // Stops and joins the threads: the watcher and a running download. Called by
    // the front end when the window ends; nothing outlives the dialog.
    void Shutdown();

    // ---- version queries (app/VersionRead.cpp) ----
    bool ReadDeviceVersions();
    std::string ReadDeviceDbStamp();
    std::string ReadDeviceSoundVersion();
    void ShowUiVersion(const std::string& version);
    void ShowDspVersion(const std::string& version);
    void ShowGpsVersion(const std::string& version);
    // The three device version strings, read together under m_stateLock.
    struct DeviceVersionTexts {
        std::string ui;
        std::string dsp;
        std::string gps;
    };
    DeviceVersionTexts GetDeviceVersions() const;
    // Sets the three device version strings to "0" (the device is missing).
    void ResetDeviceVersions();

    // ---- connection watcher (app/ConnectWatcher.cpp) ----
    static unsigned ConnectWatcher(CFWUpdateManagerDlg* dlg);
    // True while a watcher thread exists and has not decided to end.
    bool WatcherRunning() {
        std::lock_guard lock(m_threadLock);
        return m_watcherRunning;
    }

    // ---- package inspection (app/OpenPackage.cpp) ----
    void ReparsePackage();

    // ---- download (download/) ----
    static unsigned DownloadWorker(CFWUpdateManagerDlg* dlg);
    int EnableControls();
    void SetStatusText(const std::string& text);

    // ---- state (construction values as the tool starts) ----
    std::unique_ptr<std::thread> m_pConnectThread; // the running watcher, null when none
    std::uint8_t m_fileModel = 255;                // no package read yet
    std::atomic<std::uint8_t> m_deviceModel{255};
    std::uint32_t m_uiSize = 0;
    std::uint32_t m_dspSize = 0;
    std::uint32_t m_gpsSize = 0;
    std::uint32_t m_soundSize = 0;
    std::uint8_t m_headerLength = 0;
    std::uint32_t m_dbLength = 0;
    std::atomic<std::uint8_t> m_bDownloading{0};
    std::atomic<std::uint8_t> m_bNeedVersionRead{1};
    std::atomic<std::uint8_t> m_bAutoConnect{0};
    std::atomic<std::uint8_t> m_bDownloadDone{0};
    std::uint8_t m_bImagePackage = 0;
    kendral::platform::CFile m_file;
    kendral::CSerialPort m_serial;
    std::string m_iniPath;
    std::string m_fileName;
    std::string m_filePath;
    std::string m_deviceUiVersion;
    std::string m_fileUiVersion;
    std::string m_fileDspVersion;
    std::string m_deviceDspVersion;
    std::string m_deviceGpsVersion;
    std::string m_fileGpsVersion;
    std::string m_fileSoundVersion;
    std::string m_fileDbVersion;
    int m_bLogEnabled = 0;
    std::uint8_t m_dbKind = 255;

    // ---- coordination beyond the flags ----
    // Held around every use of m_serial, so that a manual "Read Version", the
    // watcher and the download never use the port at the same time. It is released
    // before any call that waits for the user-interface thread.
    std::recursive_mutex m_serialLock;
    // Guards the device version strings, read by one thread while another writes.
    mutable std::mutex m_stateLock;
    // Set by Shutdown: every loop stops at its next step; m_stopSource cuts the
    // watcher's pause short.
    std::atomic<bool> m_stopRequested{false};
    std::stop_source m_stopSource;
    std::thread m_downloadThread;
    // The hand-over of the port at "Start Download": from the click until the worker
    // holds the port, a watcher pass that is still under way re-enables no control.
    // Guards m_handOverPending and the choice to enable the controls after a version
    // read.
    std::mutex m_handOverLock;
    bool m_handOverPending = false;

    // Directory of the settings file; empty: the current directory at start-up.
    std::string m_settingsDirectory;

  private:
    // Starts the watcher thread unless one runs; the thread's end is marked by
    // m_watcherRunning, which the thread clears as its last action (ConnectWatcher
    // itself leaves m_pConnectThread alone).
    void StartWatcher();
    void RunWatcher();
    void StartDownloadWorker();

    std::mutex m_threadLock;       // guards m_watcherRunning and m_retiredThreads
    bool m_watcherRunning = false; // a watcher thread exists and has not decided to end
    std::atomic<bool> m_downloadRunning{false};
    std::vector<std::thread> m_retiredThreads; // ended or ending workers, joined at Shutdown
    DialogWindow& m_window;
    kendral::SerialLink* m_link = &m_serial;
    // The window's wire trace (KENDRAL_TRACE), around the line, from start-up on.
    std::ofstream m_traceFile;
    std::unique_ptr<kendral::TracingLink> m_trace;
};

} // namespace kendral::app
