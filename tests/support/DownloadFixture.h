#pragma once
// The download against the virtual device, with the dialog on a recording window: on
// the line in virtual time, or (m_transport) on a pseudo-terminal through the real
// serial port. Each test runs in a directory of its own (the transfer log is written to
// the current directory).
#include "DeviceControl.h"
#include "VirtualDevice.h"
#include "app/CFWUpdateManagerDlg.h"
#include "package/PackageBuilder.h"
#include "support/RecordingWindow.h"
#include "support/TestLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class DownloadFixture : public ::testing::Test {
  public:
    // Bytes that differ from block to block.
    static std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed);
    // Device options: its state, fault rules and how many busy bytes the erase sends.
    static kendral::devsim::VirtualDeviceOptions Opts(const kendral::devsim::DeviceState& state,
                                                      std::vector<std::string> faults = {},
                                                      int eraseBusyBytes = 2);

  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the device and a dialog whose line lists only the device's port.
    kendral::devsim::DeviceControl& StartDevice(kendral::devsim::VirtualDeviceOptions options = {});
    kendral::devsim::DeviceControl& Device() { return *m_device; }

    // Writes the bytes into the test's directory; returns the path.
    std::string WriteFile(const std::vector<std::uint8_t>& bytes,
                          const std::string& name = "package.bin");

    // Sets the dialog's package values as the inspection leaves them for these parts
    // (m_filePath included) and the device values as a version read leaves them for
    // the device's current state.
    void PreparePackage(const PackageParts& parts);
    void PrepareDatabaseFile(const GpsDbPart& db);
    void PrepareDeviceValues(const kendral::devsim::DeviceState& state);

    // Runs the worker as "Start Download" starts it (flag set first) and waits for
    // its end; a hang ends the test after a generous bound.
    void RunWorker();
    // The whole "Start Download" click on the user-interface thread (version read,
    // re-parse, worker), then waits for the worker's end.
    void ClickStartDownload();

    // The one message box of the run (fails when there was not exactly one): its text,
    // or its text and style.
    std::string OnlyMessage() const;
    RecordingWindow::Message OnlyMessageBox() const;
    // Status label texts in the order they were set.
    std::vector<std::string> StatusTexts() const;
    // Progress positions in the order they were set.
    std::vector<int> Positions() const;
    // Bytes of the package file from offset, count bytes.
    std::vector<std::uint8_t> FileBytes(std::uint64_t offset, std::uint64_t count) const;
    // The device's transcript, for failure messages.
    std::string Transcript() const;
    int CountTranscript(const std::string& needle) const;
    // Lines of test_log.txt (without CR LF); empty when the file does not exist.
    std::vector<std::string> LogLines() const;
    bool LogExists() const;

    std::filesystem::path m_dir;
    std::filesystem::path m_oldCwd;
    Transport m_transport = Transport::Virtual;
    std::unique_ptr<TestLine> m_line; // outlives the dialog and its threads
    kendral::devsim::DeviceControl* m_device = nullptr;
    std::unique_ptr<RecordingWindow> m_window;
    std::unique_ptr<kendral::app::CFWUpdateManagerDlg> m_dlg;
    std::vector<std::uint8_t> m_packageBytes;
    // Waits for the worker that a click started; a hang ends the test after a bound.
    void WaitForWorker();
};
