// The package inspection: the Open inspection ("Open") and the re-parse.
#include "package/OpenPackage.h"

#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/Settings.h"
#include "package/PackageDisplay.h"
#include "package/PackageReader.h"
#include "protocol/Versions.h"

#include <cstdio>

using pkgfmt::ImageKind;

namespace {

constexpr const char* kBinaryFilter = "binary file(*.bin)|*.bin|";

// One row of the table below. versionText is a pointer to a member of the dialog, so that one
// routine can store the version of whichever image it handles.
struct ImageStep {
    ImageKind kind;
    int versionControl;
    bool withDot;
    std::string CFWUpdateManagerDlg::*versionText;
};

// RunSteps takes the rows in this order. withDot picks both the placeholder for an absent image
// and the form of a version that is shown.
constexpr ImageStep kImageSteps[] = {
    {ImageKind::Ui, ctl::kFileUi, true, &CFWUpdateManagerDlg::m_fileUiVersion},
    {ImageKind::Dsp, ctl::kFileDsp, true, &CFWUpdateManagerDlg::m_fileDspVersion},
    {ImageKind::Gps, ctl::kFileGps, false, &CFWUpdateManagerDlg::m_fileGpsVersion},
};

// One inspection of one open file.
class PackageInspection {
  public:
    // The dialog is held by reference and must outlive the inspection; Run opens the file before
    // it constructs one.
    PackageInspection(CFWUpdateManagerDlg& dlg, CFile& file, InspectionRules rules)
        : m_dlg(dlg), m_window(dlg.Window()), m_reader(file), m_rules(rules) {}

    // The kind test and the package header; the values go into the dialog.
    bool ReadHeader() {
        // The two widths can give different layouts for one file: a GPS size field of 0x01000010
        // is taken as 0x000010 by the Open rules and in full by the re-parse.
        const bool ok = m_reader.ReadKindAndHeader(
            m_rules == InspectionRules::Open ? GpsSizeWidth::Bits24 : GpsSizeWidth::Bits32);
        const PackageValues& v = m_reader.Values();
        // The values are copied even when the read failed, so the dialog may hold a partial header
        // after a file error; ok tells the caller.
        m_dlg.m_bImagePackage = v.imagePackage;
        if (v.imagePackage == 0) {
            m_dlg.m_dbLength = v.dbLength;
            // Clears the sizes left by a package inspected before; m_headerLength is not touched
            // on this path.
            m_dlg.m_uiSize = m_dlg.m_dspSize = m_dlg.m_gpsSize = m_dlg.m_soundSize = 0;
            return ok;
        }
        m_dlg.m_uiSize = v.uiSize;
        m_dlg.m_dspSize = v.dspSize;
        m_dlg.m_gpsSize = v.gpsSize;
        m_dlg.m_soundSize = v.soundSize;
        m_dlg.m_headerLength = v.headerLength;
        m_dlg.m_dbLength = v.dbLength;
        return ok;
    }

    // The image, sound and DB steps and the end step. False after a file error.
    bool RunSteps() {
        // Stays in place unless the UI step stores a model, so it remains when there is no UI
        // image or its trailer lacks the magic.
        m_dlg.m_fileModel = 255;
        // A false result means a file error and stops the run. A rejection just clears m_accepted,
        // so the later steps still fill in their values before EndStep shows the verdict.
        for (const ImageStep& step : kImageSteps) {
            if (!ImageStepFor(step)) {
                return false;
            }
        }
        if (!SoundStep() || !DbStep()) {
            return false;
        }
        EndStep();
        return true;
    }

    bool Accepted() const { return m_accepted; }

    // The file layer's report of a failed seek.
    void ReportFileError(const std::string& path) {
        m_window.MessageBox("Seek failed on " + path, mb::kOk | mb::kIconError);
    }

  private:
    void NotCorrect() { m_window.MessageBox(pkgdisplay::kNotCorrectFile, mb::kOk); }

    // Tests run from size to trailer magic, version and tag. A failed magic or version test ends
    // the step early with true, because false is reserved for file errors and would be reported as
    // a failed seek.
    bool ImageStepFor(const ImageStep& step) {
        const bool ui = step.kind == ImageKind::Ui;
        // Size 0 means the package does not contain this image. That is no reason to reject it, so
        // the label gets a placeholder and m_accepted is left alone.
        if (m_reader.ImageSize(step.kind) == 0) {
            if (ui) {
                m_window.SetDlgItemText(ctl::kFileModel, "");
            }
            m_window.SetDlgItemText(step.versionControl, step.withDot
                                                             ? pkgdisplay::kAbsentVersionDot
                                                             : pkgdisplay::kAbsentVersion);
            return true;
        }
        ImageTrailer t;
        if (!m_reader.ReadImageTrailer(step.kind, t)) {
            return false;
        }
        if (!t.hasMagic) {
            m_accepted = false;
            return true;
        }
        if (ui) {
            m_dlg.m_fileModel = t.model;
            m_window.SetDlgItemText(ctl::kFileModel, pkgdisplay::ModelName(t.model));
            // An unnamed model is recognised by its display text, not by a list of codes. The
            // label already shows that text; the Open rules also replace the stored code by 0.
            if (pkgdisplay::ModelName(t.model) == pkgdisplay::kRejectedModel &&
                m_rules == InspectionRules::Open) {
                m_dlg.m_fileModel = 0;
            }
        }
        if (!t.VersionValid()) {
            m_accepted = false;
            return true;
        }
        if (!t.TagIs(pkgfmt::ExpectedImageTag(step.kind))) {
            // Under the Open rules a wrong GPS tag brings up the message at once but leaves
            // m_accepted set, so the outcome can still be Accepted. In the other cases the message
            // waits for EndStep. The version is shown and stored after either branch.
            if (step.kind == ImageKind::Gps && m_rules == InspectionRules::Open) {
                NotCorrect();
            } else {
                m_accepted = false;
            }
        }
        m_window.SetDlgItemText(step.versionControl,
                                pkgdisplay::ImageVersion(t.version, step.withDot));
        m_dlg.*step.versionText = std::to_string(t.version);
        // Under the Open rules a UI image does not enable the button, but a DSP or GPS image that
        // gets this far does.
        if (!ui || m_rules == InspectionRules::Reparse) {
            m_window.EnableWindow(ctl::kStartDownload, true);
        }
        return true;
    }

    // Works from the sizes that ReadHeader put into the dialog, so it must run after it. The
    // version is stored without being shown.
    bool SoundStep() {
        if (m_dlg.m_soundSize == 0 || m_dlg.m_bImagePackage == 0) {
            return true;
        }
        std::uint16_t version = 0;
        if (!m_reader.ReadSoundInfo(version)) {
            return false;
        }
        m_dlg.m_fileSoundVersion = std::to_string(version);
        return true;
    }

    // Has two grades of failure. An unknown kind or a date text of the wrong length rejects the
    // whole package; a stamp that fails its validity test brings up the message and marks the DB
    // label, while m_accepted stays as it was.
    bool DbStep() {
        if (m_dlg.m_dbLength == 0) {
            m_window.SetDlgItemText(ctl::kFileDb, pkgdisplay::kAbsentDb);
            return true;
        }
        DbTrailer t;
        if (!m_reader.ReadDbTrailer(t)) {
            return false;
        }
        m_dlg.m_dbKind = t.kind;
        const std::string text = kendral::versions::StampText(t.stamp);
        switch (t.kind) {
        case pkgfmt::kDbKindDate:
        case pkgfmt::kDbKindFile:
            m_dlg.m_fileDbVersion = text;
            // The length is tested before the date: text that is not eight characters long rejects
            // the package, whereas eight characters that form no valid date mark just the DB.
            if (text.size() != 8) {
                m_accepted = false;
            } else if (!kendral::versions::IsValidDateStamp(t.stamp)) {
                NotCorrect();
                m_window.SetDlgItemText(ctl::kFileDb, pkgdisplay::kRejectedDb);
            } else {
                m_window.SetDlgItemText(ctl::kFileDb, pkgdisplay::DbStamp(t.kind, t.stamp));
            }
            break;
        case pkgfmt::kDbKindHundredths:
            m_dlg.m_fileDbVersion = text;
            if (!kendral::versions::IsValidHundredthsStamp(t.stamp)) {
                NotCorrect();
                m_window.SetDlgItemText(ctl::kFileDb, pkgdisplay::kRejectedDb);
            } else {
                m_window.SetDlgItemText(ctl::kFileDb, pkgdisplay::DbStamp(t.kind, t.stamp));
            }
            break;
        default:
            m_accepted = false;
            break;
        }
        return true;
    }

    // Overwrites the labels that the steps have set, whichever of them failed. The sizes, model
    // and version texts already stored in the dialog stay.
    void EndStep() {
        if (m_accepted) {
            return;
        }
        NotCorrect();
        m_window.SetDlgItemText(ctl::kFileModel, pkgdisplay::kRejectedModel);
        m_window.SetDlgItemText(ctl::kFileUi, pkgdisplay::kRejectedVersionDot);
        m_window.SetDlgItemText(ctl::kFileDsp, pkgdisplay::kRejectedVersionDot);
        m_window.SetDlgItemText(ctl::kFileGps, pkgdisplay::kRejectedVersion);
        m_window.SetDlgItemText(ctl::kFileDb, pkgdisplay::kRejectedDb);
    }

    CFWUpdateManagerDlg& m_dlg;
    DialogWindow& m_window;
    PackageReader m_reader;
    InspectionRules m_rules;
    bool m_accepted = true;
};

// The characters after the last path separator.
std::string FileNamePart(const std::string& path) {
    // Both separators count, whichever comes last: "/tmp/x\a.bin" gives "a.bin". A path that ends
    // in a separator gives an empty name.
    const auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Opens the file, reads the header, calls afterHeader and then runs the steps. The file is still
// open when the outcome is Accepted or Rejected, and closed after FileError.
InspectionOutcome Run(CFWUpdateManagerDlg& dlg, CFile& file, const std::string& path,
                      InspectionRules rules, const std::function<void()>& afterHeader) {
    if (!file.Open(path, CFile::modeRead | CFile::typeBinary)) {
        return InspectionOutcome::NotOpened;
    }
    PackageInspection inspection(dlg, file, rules);
    if (!inspection.ReadHeader()) {
        // Closed before the report, since the message box waits for the user and the file would
        // otherwise be held for that time.
        file.Close();
        inspection.ReportFileError(path);
        return InspectionOutcome::FileError;
    }
    if (afterHeader) {
        afterHeader();
    }
    if (!inspection.RunSteps()) {
        file.Close();
        inspection.ReportFileError(path);
        return InspectionOutcome::FileError;
    }
    // The caller closes the file: the Open inspection writes its settings first.
    return inspection.Accepted() ? InspectionOutcome::Accepted : InspectionOutcome::Rejected;
}

} // namespace

InspectionOutcome InspectPackage(CFWUpdateManagerDlg& dlg, const std::string& path,
                                 InspectionRules rules, const std::function<void()>& afterHeader) {
    if (rules == InspectionRules::Open) {
        const InspectionOutcome outcome = Run(dlg, dlg.m_file, path, rules, afterHeader);
        // Run may have closed the file already after an error, or may not have opened it; Close is
        // called in those cases too.
        dlg.m_file.Close();
        return outcome;
    }
    // A separate object leaves m_file alone, which ReparsePackage tests to find out whether an
    // Open inspection is running.
    CFile file;
    return Run(dlg, file, path, rules, afterHeader);
}

void CFWUpdateManagerDlg::OnBnClickedOpen() {
    // UpdateData(TRUE): m_fileName already follows the edit (SetFileNameText).
    const std::optional<std::string> chosen = m_window.ChooseFile(kBinaryFilter);
    if (!chosen) {
        return;
    }
    // Must be set before Run: the name change inside it can start ReparsePackage, which compares
    // m_filePath with the path of the open file. The new path and name stay even if the inspection
    // fails.
    m_filePath = *chosen;
    m_fileName = FileNamePart(m_filePath);
    const InspectionOutcome outcome = Run(*this, m_file, m_filePath, InspectionRules::Open, [this] {
        // UpdateData(FALSE): the edit shows the new name; its change notification
        // runs the re-parse, which finds the file held by this inspection.
        SetFileNameText(m_fileName);
    });
    // After any other outcome the settings keep the path and name of the last accepted package.
    if (outcome == InspectionOutcome::Accepted) {
        const Settings settings(m_iniPath);
        settings.WriteString(Settings::kSectionLatestFile, Settings::kKeyFilePath, m_filePath);
        settings.WriteString(Settings::kSectionLatestFile, Settings::kKeyFileName, m_fileName);
    }
    m_file.Close();
}

void CFWUpdateManagerDlg::ReparsePackage() {
    // The Open inspection holds its file exclusively while it runs: a re-parse of the
    // same file started from inside it (the edit's change notification) cannot open
    // it and ends silently, leaving the Open inspection's values and display alone.
    if (m_file.IsOpen() && m_file.GetFilePath() == m_filePath) {
        return;
    }
    // The outcome is not needed here, as the inspection itself has updated the dialog; a file that
    // cannot be opened changes nothing.
    InspectPackage(*this, m_filePath, InspectionRules::Reparse);
}
