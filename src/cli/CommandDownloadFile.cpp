// kendral-cli inspect: the package inspection of "Open" on a file, and what the
// "Download File" group and the message boxes show.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/NullWindow.h"
#include "package/OpenPackage.h"

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A const at namespace scope has internal linkage by default. This earlier extern declaration
// gives the definition below external linkage, so other source files can refer to it.
extern const std::string_view kInspectHelp;
int RunInspect(const std::vector<std::string>& args);

const std::string_view kInspectHelp =
    R"(Usage: kendral-cli inspect FILE [--json] [--reparse]

Inspects a package file as the "Open" button of the window does and prints what
the window's "Download File" group shows, after every message box in the order
the window would show them:

  message: It is not correct file.
  Model: Sirra
  Version(ui.dsp.gps,db): 012.003.021,2014/01/31

--reparse  apply the rules of the re-parse that every download start makes (the
           GPS size from all four bytes, a GPS tag other than SUB rejects the
           file, a model code without a name is kept)
--json     print {"accepted", "messages", "display", "package"} as JSON

Nothing is written: no settings, no file.

Exit codes: 0 the file is accepted, 1 it is rejected (or reading it failed),
2 a mistake on the command line or a file that cannot be opened.
)";

namespace {

// Keeps the texts of the controls and the message boxes in order.
class InspectWindow : public NullWindow {
  public:
    // A later text for the same control replaces the earlier one, so the output has the final
    // state of the display, while the message boxes keep their full sequence.
    void SetDlgItemText(int id, const std::string& text) override { m_texts[id] = text; }
    int MessageBox(const std::string& text, unsigned) override {
        m_messages.push_back(text);
        return mb::kIdOk;
    }

    // A control that was never written gives an empty string, so a rejected file can print empty
    // fields.
    std::string Text(int id) const {
        const auto it = m_texts.find(id);
        return it == m_texts.end() ? std::string() : it->second;
    }
    const std::vector<std::string>& Messages() const { return m_messages; }

  private:
    std::map<int, std::string> m_texts;
    std::vector<std::string> m_messages;
};

} // namespace

// Arguments are taken from left to right and the first one that decides ends the command: "--help"
// after an unknown option is not reached and the result is 2. Options may stand before or after
// the file. A file name that begins with a dash is taken as an option; written as ./-x.bin it is
// taken as the file.
int RunInspect(const std::vector<std::string>& args) {
    std::string path;
    bool json = false;
    InspectionRules rules = InspectionRules::Open;
    for (const std::string& a : args) {
        if (a == "--json") {
            json = true;
        } else if (a == "--reparse") {
            rules = InspectionRules::Reparse;
        } else if (a == "--help" || a == "-h") {
            std::cout << kInspectHelp;
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "kendral-cli inspect: unknown option '" << a
                      << "' (see kendral-cli inspect --help)\n";
            return 2;
        } else if (path.empty()) {
            path = a;
        } else {
            std::cerr << "kendral-cli inspect: one file only\n";
            return 2;
        }
    }
    // Also reached when the only file argument was an empty string. The help goes to the error
    // stream here, and to standard output when it was asked for.
    if (path.empty()) {
        std::cerr << kInspectHelp;
        return 2;
    }

    InspectWindow window;
    // The window is declared before the dialog that uses it, so it is destroyed after it.
    CFWUpdateManagerDlg dlg(window);
    dlg.m_iniPath.clear(); // no settings file
    dlg.m_filePath = path;
    // No afterHeader is given, so the file name is not put into the edit and no re-parse starts
    // from inside this inspection.
    const InspectionOutcome outcome = InspectPackage(dlg, path, rules);
    // In this case the inspection returned before any value or text reached the dialog, so even
    // with --json there is no document, only the error line.
    if (outcome == InspectionOutcome::NotOpened) {
        std::cerr << "kendral-cli inspect: cannot open " << path << "\n";
        return 2;
    }
    const bool accepted = outcome == InspectionOutcome::Accepted;

    if (json) {
        // ordered_json keeps the keys in the order written here; the plain json type would sort
        // them. "display" holds the texts sent to the controls and "package" the dialog's members.
        // A member that no inspection step supplied still has the value the dialog started with.
        const nlohmann::ordered_json out = {
            {"accepted", accepted},
            {"messages", window.Messages()},
            {"display",
             {{"model", window.Text(ctl::kFileModel)},
              {"ui", window.Text(ctl::kFileUi)},
              {"dsp", window.Text(ctl::kFileDsp)},
              {"gps", window.Text(ctl::kFileGps)},
              {"db", window.Text(ctl::kFileDb)}}},
            {"package",
             {{"image_package", dlg.m_bImagePackage == 1},
              {"model_code", dlg.m_fileModel},
              {"ui", dlg.m_fileUiVersion},
              {"dsp", dlg.m_fileDspVersion},
              {"gps", dlg.m_fileGpsVersion},
              {"sound", dlg.m_fileSoundVersion},
              {"db", dlg.m_fileDbVersion},
              {"db_kind", dlg.m_dbKind},
              {"db_length", dlg.m_dbLength}}},
        };
        std::cout << out.dump(2) << "\n";
    } else {
        for (const std::string& m : window.Messages()) {
            std::cout << "message: " << m << "\n";
        }
        // The four version texts are joined with nothing between them, so the dots and the comma
        // of a line such as 012.003.021,2014/01/31 have to come from the texts themselves.
        std::cout << "Model: " << window.Text(ctl::kFileModel) << "\n"
                  << "Version(ui.dsp.gps,db): " << window.Text(ctl::kFileUi)
                  << window.Text(ctl::kFileDsp) << window.Text(ctl::kFileGps)
                  << window.Text(ctl::kFileDb) << "\n";
    }
    // A file that could not be opened has already returned 2, so 1 stands for every other outcome
    // that is not Accepted.
    return accepted ? 0 : 1;
}

} // namespace cli
