// The download driver: the worker thread started by "Start Download". It checks the
// model, re-reads the package header, chooses the images whose versions differ from
// the device's, writes them, the sound data and the GPS database in this order, and
// ends with one message box.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "download/DownloadRun.h"
#include "download/DownloadTexts.h"
#include "download/WriteGpsDb.h"
#include "download/WriteImage.h"
#include "package/PackageFormat.h"
#include "protocol/ModelTable.h"

#include <cstdint>
#include <limits>

namespace {

constexpr std::uint64_t kMinPackageLength = 27;
constexpr std::uint32_t kBlock = pkgfmt::kBlockSize;

// The ways a run ends: the end step, or one of the early exits.
enum class Exit {
    End,
    FileOpenFailed,    // E1
    VersionReadFailed, // E2
    NotCorrectModel,   // E3
    FileIncorrect,     // E4
    NoGps,             // E5
};

// The model check of an image package against the device.
Exit CheckModel(std::uint8_t fileModel, std::uint8_t deviceModel) {
    switch (kendral::models::CheckPackageModel(fileModel, deviceModel)) {
    case kendral::models::PackageVerdict::kAccepted:
        return Exit::End;
    case kendral::models::PackageVerdict::kVersionsNotRead:
        return Exit::VersionReadFailed;
    case kendral::models::PackageVerdict::kWrongModel:
        break;
    }
    return Exit::NotCorrectModel;
}

// The span of an image of `size` bytes in 32 bits; false when it does not fit (no
// file of this tool's reach holds such an image).
bool SpanOf(std::uint32_t size, std::uint32_t& span) {
    const std::uint64_t s = pkgfmt::ImageSpan(size);
    if (s > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    span = static_cast<std::uint32_t>(s);
    return true;
}

class DownloadDriver {
  public:
    explicit DownloadDriver(CFWUpdateManagerDlg& dlg) : m_dlg(dlg), m_run(dlg) {}

    void Run() {
        const Exit exit = Transfers();
        m_run.ReleasePort();
        Finish(exit);
    }

  private:
    DialogWindow& Window() { return m_dlg.Window(); }
    bool Recovery() { return Window().GetCheck(ctl::kRecoveryMode); }

    // Steps 1 to 13: everything up to the end step.
    Exit Transfers() {
        m_dlg.m_bDownloading = 1;
        // The port first: a watcher pass still under way ends before anything of the
        // device's state is read, and none starts while the download runs, so the
        // model and the versions stay as they are from here on.
        m_run.HoldPort();
        {
            std::lock_guard handOver(m_dlg.m_handOverLock);
            m_dlg.m_handOverPending = false;
        }

        if (m_dlg.m_bImagePackage != 1) {
            if (!m_dlg.m_file.Open(m_dlg.m_filePath, CFile::modeRead | CFile::typeBinary)) {
                return Exit::FileOpenFailed;
            }
            m_dlg.m_dbLength = static_cast<std::uint32_t>(m_dlg.m_file.GetLength());
            WriteGpsDb(m_run);
            return Exit::End;
        }

        const std::uint8_t deviceModel = m_dlg.m_deviceModel.load();
        if (const Exit e = CheckModel(m_dlg.m_fileModel, deviceModel); e != Exit::End) {
            return e;
        }
        if (!m_dlg.m_file.Open(m_dlg.m_filePath, CFile::modeRead | CFile::typeBinary)) {
            return Exit::FileOpenFailed;
        }
        if (m_dlg.m_file.GetLength() < kMinPackageLength) {
            return Exit::FileIncorrect;
        }
        if (const Exit e = ReadHeader(deviceModel); e != Exit::End) {
            return e;
        }
        SelectImages();

        const DownloadPart images[] = {DownloadPart::Ui, DownloadPart::Dsp, DownloadPart::Gps};
        const char* statusTexts[] = {dltext::kStatusUi, dltext::kStatusDsp, dltext::kStatusGps};
        const std::uint32_t spans[] = {m_dlg.m_uiSize, m_dlg.m_dspSize, m_dlg.m_gpsSize};
        for (int i = 0; i < 3; ++i) {
            if (spans[i] == 0 || !m_write[i]) {
                continue;
            }
            m_dlg.SetStatusText(statusTexts[i]);
            switch (WriteImage(m_run, images[i])) {
            case WriteResult::BrokenOff:
                m_run.Fail();
                return Exit::End;
            case WriteResult::FileIncorrect:
                return Exit::FileIncorrect;
            case WriteResult::Completed:
                break;
            }
        }

        if (m_dlg.m_soundSize != 0) {
            const std::uint64_t withTrailer = std::uint64_t{m_dlg.m_soundSize} + 7;
            if (withTrailer > std::numeric_limits<std::uint32_t>::max()) {
                return Exit::FileIncorrect;
            }
            m_dlg.m_soundSize = static_cast<std::uint32_t>(withTrailer);
            bool writeSound = Recovery();
            if (!writeSound) {
                m_run.HoldPort();
                writeSound = m_dlg.ReadDeviceSoundVersion() != m_dlg.m_fileSoundVersion;
            }
            if (writeSound) {
                m_dlg.SetStatusText(dltext::kStatusSound);
                switch (WriteImage(m_run, DownloadPart::Sound)) {
                case WriteResult::BrokenOff:
                    m_run.Fail();
                    return Exit::End;
                case WriteResult::FileIncorrect:
                    return Exit::FileIncorrect;
                case WriteResult::Completed:
                    break;
                }
            }
        }
        m_run.SetPos(m_run.Upper());

        if (m_dlg.m_dbLength != 0) {
            WriteGpsDb(m_run);
        }
        return Exit::End;
    }

    // Steps 5 to 8: the header again, the spans, the GPS DB section, the UI trailer.
    Exit ReadHeader(std::uint8_t deviceModel) {
        CFile& file = m_dlg.m_file;
        std::uint8_t header[12] = {};
        file.SeekToBegin();
        file.Read(header, sizeof header); // a file of 27 bytes or more has all of it
        m_dlg.m_uiSize = pkgfmt::Le24(header);
        const std::uint8_t soundFlag = header[3];
        m_dlg.m_dspSize = pkgfmt::Le32(header + 4);
        m_dlg.m_gpsSize = pkgfmt::Le32(header + 8);
        if ((m_dlg.m_uiSize != 0 && !SpanOf(m_dlg.m_uiSize, m_dlg.m_uiSize)) ||
            (m_dlg.m_dspSize != 0 && !SpanOf(m_dlg.m_dspSize, m_dlg.m_dspSize))) {
            return Exit::FileIncorrect;
        }
        m_dlg.m_headerLength = pkgfmt::kHeaderLength;
        m_dlg.m_soundSize = 0;
        if (soundFlag == 1) {
            std::uint8_t ext[5] = {};
            if (file.Read(ext, 5) == 5 && pkgfmt::TagEquals(ext, pkgfmt::kSoundTag, 4)) {
                m_dlg.m_headerLength = static_cast<std::uint8_t>(m_dlg.m_headerLength + ext[4]);
                std::uint8_t size[4] = {};
                file.Seek(pkgfmt::kSoundSizeOffset, CFile::begin);
                m_dlg.m_soundSize = file.Read(size, 4) == 4 ? pkgfmt::Le32(size) : 0;
            }
        }
        // Only 16 bits of the sound data's block count travel.
        if (m_dlg.m_soundSize / pkgfmt::kSoundBlockSize > 0xFFFF) {
            return Exit::FileIncorrect;
        }

        if (m_dlg.m_gpsSize != 0 && !kendral::models::HasGps(deviceModel)) {
            return Exit::NoGps;
        }
        if (m_dlg.m_gpsSize != 0 && !SpanOf(m_dlg.m_gpsSize, m_dlg.m_gpsSize)) {
            return Exit::FileIncorrect;
        }

        // The GPS DB section behind the images and the sound data.
        std::uint64_t dbSection = std::uint64_t{m_dlg.m_headerLength} + m_dlg.m_uiSize +
                                  m_dlg.m_dspSize + m_dlg.m_gpsSize;
        if (m_dlg.m_soundSize != 0) {
            dbSection += std::uint64_t{m_dlg.m_soundSize} + 7;
        }
        m_dlg.m_dbLength = 0;
        std::uint8_t dbHeader[12] = {};
        if (file.Seek(static_cast<std::int64_t>(dbSection), CFile::begin) >= 0 &&
            file.Read(dbHeader, sizeof dbHeader) == sizeof dbHeader &&
            pkgfmt::TagEquals(dbHeader, pkgfmt::kGpsDbMagic, 4)) {
            m_dlg.m_dbLength = pkgfmt::Le32(dbHeader + 8);
        }

        if (m_dlg.m_uiSize != 0) {
            std::uint8_t trailer[7] = {};
            file.Seek(std::int64_t{m_dlg.m_headerLength} + m_dlg.m_uiSize - 7, CFile::begin);
            if (file.Read(trailer, 7) != 7 ||
                !pkgfmt::TagEquals(trailer, pkgfmt::kTrailerMagic, 4)) {
                return Exit::FileIncorrect;
            }
            std::copy(trailer + 4, trailer + 7, m_run.m_uiTag.begin());
        }
        file.Seek(m_dlg.m_headerLength, CFile::begin);
        return Exit::End;
    }

    // Steps 9 and 10: which images differ from the device's, and the progress range.
    void SelectImages() {
        if (!Recovery()) {
            const auto device = m_dlg.GetDeviceVersions();
            m_write[0] = device.ui != m_dlg.m_fileUiVersion;
            m_write[1] = device.dsp != m_dlg.m_fileDspVersion;
            m_write[2] = device.gps != m_dlg.m_fileGpsVersion;
        }
        const DownloadPart images[] = {DownloadPart::Ui, DownloadPart::Dsp, DownloadPart::Gps};
        const std::uint32_t spans[] = {m_dlg.m_uiSize, m_dlg.m_dspSize, m_dlg.m_gpsSize};
        int upper = 10;
        for (int i = 0; i < 3; ++i) {
            m_run.SetPlan(images[i], m_write[i] ? spans[i] / kBlock : 0);
            upper += m_run.Share(images[i]) + static_cast<int>(m_run.Blocks(images[i]));
        }
        m_run.SetRange(upper);
        m_run.SetPos(m_run.Share(DownloadPart::Ui) / 8);
    }

    // Shows a message box unless the dialog is going away (its window would never
    // answer while the user-interface thread waits for this thread to end).
    void Message(const char* text, unsigned style) {
        if (!m_dlg.m_stopRequested) {
            Window().MessageBox(text, style);
        }
    }

    // The early exits and the end step, with the port released.
    void Finish(Exit exit) {
        switch (exit) {
        case Exit::FileOpenFailed:
            m_dlg.EnableControls();
            Message(dltext::kFileOpenFailed, mb::kOk);
            m_dlg.m_bDownloading = 0;
            return;
        case Exit::VersionReadFailed:
        case Exit::NotCorrectModel:
            Message(exit == Exit::VersionReadFailed ? dltext::kVersionReadFailed
                                                    : dltext::kNotCorrectModel,
                    mb::kIconError);
            m_dlg.EnableControls();
            m_dlg.m_bDownloading = 0;
            return;
        case Exit::FileIncorrect:
        case Exit::NoGps:
            m_dlg.EnableControls();
            m_dlg.m_file.Close();
            m_dlg.m_bDownloading = 0;
            Message(exit == Exit::FileIncorrect ? dltext::kFileIncorrect : dltext::kNoGps, mb::kOk);
            return;
        case Exit::End:
            break;
        }

        {
            m_run.HoldPort();
            m_dlg.Link().Close();
            m_run.ReleasePort();
        }
        m_dlg.SetStatusText("");
        if (!m_run.Outcome()) {
            m_run.SetPos(0);
            Message(m_run.ModelMismatch() ? dltext::kNotCorrectModel
                    : m_run.InvalidDb()   ? dltext::kInvalidGpsDb
                                          : dltext::kFailed,
                    mb::kIconError);
        } else {
            Window().SetProgressRange(0, 1);
            m_run.SetPos(1);
            Message(dltext::kCompleted, mb::kOk);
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
        m_dlg.m_file.Close();
        m_dlg.m_bDownloading = 0;
    }

    CFWUpdateManagerDlg& m_dlg;
    DownloadRun m_run;
    bool m_write[3] = {true, true, true};
};

} // namespace

unsigned CFWUpdateManagerDlg::DownloadWorker(CFWUpdateManagerDlg* dlg) {
    DownloadDriver(*dlg).Run();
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
