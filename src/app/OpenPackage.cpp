// The package inspection on the dialog: "Open" and the re-parse.
#include "app/OpenPackage.h"

#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/Settings.h"

using kendral::app::CFWUpdateManagerDlg;
using kendral::package::PackageValues;
using kendral::platform::CFile;
using kendral::platform::Settings;

namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;

namespace {

constexpr const char* kBinaryFilter = "binary file(*.bin)|*.bin|";

int ControlOf(PackageField field) {
    switch (field) {
    case PackageField::Model:
        return ctl::kFileModel;
    case PackageField::Ui:
        return ctl::kFileUi;
    case PackageField::Dsp:
        return ctl::kFileDsp;
    case PackageField::Gps:
        return ctl::kFileGps;
    case PackageField::Db:
        break;
    }
    return ctl::kFileDb;
}

// The header's values become the dialog's.
void TakeHeader(CFWUpdateManagerDlg& dlg, const PackageValues& v) {
    dlg.m_bImagePackage = v.imagePackage;
    if (v.imagePackage == 0) {
        dlg.m_dbLength = v.dbLength;
        dlg.m_uiSize = dlg.m_dspSize = dlg.m_gpsSize = dlg.m_soundSize = 0;
        return;
    }
    dlg.m_uiSize = v.uiSize;
    dlg.m_dspSize = v.dspSize;
    dlg.m_gpsSize = v.gpsSize;
    dlg.m_soundSize = v.soundSize;
    dlg.m_headerLength = v.headerLength;
    dlg.m_dbLength = v.dbLength;
}

// What the steps after the header took becomes the dialog's.
void TakeSteps(CFWUpdateManagerDlg& dlg, const PackageInspection& r) {
    const auto take = [](auto& member, const auto& value) {
        if (value) {
            member = *value;
        }
    };
    take(dlg.m_fileModel, r.fileModel);
    take(dlg.m_fileUiVersion, r.uiVersion);
    take(dlg.m_fileDspVersion, r.dspVersion);
    take(dlg.m_fileGpsVersion, r.gpsVersion);
    take(dlg.m_fileSoundVersion, r.soundVersion);
    take(dlg.m_dbKind, r.dbKind);
    take(dlg.m_fileDbVersion, r.dbVersion);
}

// Shows what the inspection showed, in its order.
void Show(DialogWindow& window, const std::vector<InspectionShow>& shown) {
    for (const InspectionShow& s : shown) {
        switch (s.kind) {
        case InspectionShow::Kind::Text:
            window.SetDlgItemText(ControlOf(s.field), s.text);
            break;
        case InspectionShow::Kind::EnableStartDownload:
            window.EnableWindow(ctl::kStartDownload, true);
            break;
        case InspectionShow::Kind::NotCorrectNotice:
            window.MessageBox(s.text, mb::kOk);
            break;
        case InspectionShow::Kind::SeekFailed:
            window.MessageBox(s.text, mb::kOk | mb::kIconError);
            break;
        }
    }
}

// The characters after the last path separator.
std::string FileNamePart(const std::string& path) {
    const auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

InspectionOutcome Run(CFWUpdateManagerDlg& dlg, CFile& file, const std::string& path,
                      InspectionRules rules, const std::function<void()>& afterHeader) {
    bool headerTaken = false;
    const PackageInspection r =
        InspectPackageIn(file, path, rules, [&](const PackageValues& values) {
            TakeHeader(dlg, values);
            headerTaken = true;
            if (afterHeader) {
                afterHeader();
            }
        });
    if (r.outcome == InspectionOutcome::NotOpened) {
        return r.outcome;
    }
    // What the header read took before it stopped; nothing when it stopped before the
    // kind test (the package values keep what they held).
    if (!headerTaken && r.kindRead) {
        TakeHeader(dlg, r.values);
    }
    TakeSteps(dlg, r);
    Show(dlg.Window(), r.shown);
    // The caller closes the file: the Open inspection writes its settings first.
    return r.outcome;
}

} // namespace

InspectionOutcome InspectPackage(CFWUpdateManagerDlg& dlg, const std::string& path,
                                 InspectionRules rules, const std::function<void()>& afterHeader) {
    if (rules == InspectionRules::Open) {
        const InspectionOutcome outcome = Run(dlg, dlg.m_file, path, rules, afterHeader);
        dlg.m_file.Close();
        return outcome;
    }
    CFile file;
    return Run(dlg, file, path, rules, afterHeader);
}

void CFWUpdateManagerDlg::OnBnClickedOpen() {
    // UpdateData(TRUE): m_fileName already follows the edit (SetFileNameText).
    const std::optional<std::string> chosen = m_window.ChooseFile(kBinaryFilter);
    if (!chosen) {
        return;
    }
    m_filePath = *chosen;
    m_fileName = FileNamePart(m_filePath);
    const InspectionOutcome outcome = Run(*this, m_file, m_filePath, InspectionRules::Open, [this] {
        // UpdateData(FALSE): the edit shows the new name; its change notification
        // runs the re-parse, which finds the file held by this inspection.
        SetFileNameText(m_fileName);
    });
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
    // A download holds the package values it began with; an edit of the file name
    // meanwhile leaves them, and the display, alone.
    if (m_bDownloading == 1) {
        return;
    }
    InspectPackage(*this, m_filePath, InspectionRules::Reparse);
}
