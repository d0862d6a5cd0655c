#pragma once
#include "app/CFWUpdateManagerDlg.h"

#include <array>
#include <cstdint>
#include <mutex>

// The parts a download writes, in the order it writes them.
enum class DownloadPart { Ui = 0, Dsp = 1, Gps = 2, Sound = 3 };

// How one image write ended.
enum class WriteResult {
    Completed,     // the END exchange was reached (its answer went into the outcome)
    BrokenOff,     // a step failed; the download ends with the failure text
    FileIncorrect, // an image or sound trailer without "DRSW"
};

// The working state of one download run: the outcome and message flags, the block
// counts and progress shares, and the hold on the serial port.
class DownloadRun {
  public:
    explicit DownloadRun(CFWUpdateManagerDlg& dlg)
        : m_dlg(dlg), m_serial(dlg.m_serialLock, std::defer_lock) {}

    CFWUpdateManagerDlg& Dlg() { return m_dlg; }
    kendral::SerialLink& Port() { return m_dlg.Link(); }
    CFile& File() { return m_dlg.m_file; }
    DialogWindow& Window() { return m_dlg.Window(); }

    // ---- the serial port: held while it is used, never across a wait for the
    // user-interface thread ----
    void HoldPort() {
        if (!m_serial.owns_lock()) {
            m_serial.lock();
        }
    }
    void ReleasePort() {
        if (m_serial.owns_lock()) {
            m_serial.unlock();
        }
    }

    // The dialog is shutting down: every loop of a transfer stops at its next step.
    bool StopRequested() const { return m_dlg.m_stopRequested.load(); }

    // ---- outcome ----
    // A failure inside a transfer.
    void Fail() { m_outcome = false; }
    // The answer to the "END" that closes a write. A missing or refused ACK makes the
    // run a failure, and a later acknowledged "END" does not make it a success again:
    // the part written before is not known to be in the device.
    void RecordEnd(bool acknowledged) {
        if (!acknowledged) {
            m_outcome = false;
        }
    }
    bool Outcome() const { return m_outcome; }

    void SetModelMismatch() {
        m_outcome = false;
        m_modelMismatch = true;
    }
    void SetInvalidDb() {
        m_outcome = false;
        m_invalidDb = true;
    }
    bool ModelMismatch() const { return m_modelMismatch; }
    bool InvalidDb() const { return m_invalidDb; }

    // ---- block counts and the progress bar ----
    // Block count and share of a part as the progress range counts them (0 for an
    // image that is not written).
    void SetPlan(DownloadPart part, std::uint32_t blocks) {
        const auto i = static_cast<std::size_t>(part);
        m_blocks[i] = blocks;
        m_shares[i] = ShareOf(blocks);
    }
    std::uint32_t Blocks(DownloadPart part) const {
        return m_blocks[static_cast<std::size_t>(part)];
    }
    std::uint8_t Share(DownloadPart part) const { return m_shares[static_cast<std::size_t>(part)]; }
    // Where an image's positions start: share and blocks of every earlier image.
    int ProgressBase(DownloadPart part) const {
        int base = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(part) && i < 3; ++i) {
            base += m_shares[i] + static_cast<int>(m_blocks[i]);
        }
        return base;
    }
    // The part of the bar reserved for the handshake of a part with this many blocks.
    static std::uint8_t ShareOf(std::uint32_t blocks) {
        return static_cast<std::uint8_t>((blocks / 90) * 10);
    }

    void SetRange(int upper) {
        m_upper = upper;
        Window().SetProgressRange(0, upper);
    }
    void SetPos(int pos) { Window().SetProgressPos(pos); }
    int Upper() const { return m_upper; }

    // The UI image tag, read by the driver from the UI trailer.
    std::array<std::uint8_t, 3> m_uiTag{};

  private:
    CFWUpdateManagerDlg& m_dlg;
    std::unique_lock<std::recursive_mutex> m_serial;
    bool m_outcome = true;
    bool m_modelMismatch = false;
    bool m_invalidDb = false;
    std::array<std::uint32_t, 4> m_blocks{};
    std::array<std::uint8_t, 4> m_shares{};
    int m_upper = 0;
};
