// kendral-cli inspect: the package inspection of "Open" on a file, and what the
// "Download File" group and the message boxes show.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/NullWindow.h"
#include "app/OpenPackage.h"
#include "cli/CommandHelp.h"
#include "cli/Commands.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cli {

namespace {

// Keeps the texts of the controls and the message boxes in order.
class InspectWindow : public NullWindow {
  public:
    // A later text for the same control replaces the earlier one, so the map ends up with what the
    // window would show last.
    void SetDlgItemText(int id, const std::string& text) override { m_texts[id] = text; }
    // Answers OK at once, so the inspection runs through without a user. The second argument is
    // ignored, whatever buttons it asks for.
    int MessageBox(const std::string& text, unsigned) override {
        m_messages.push_back(text);
        return mb::kIdOk;
    }

    // A control that was not written gives an empty text. The lookup uses find because operator[]
    // would insert an entry and cannot be used in a const method.
    std::string Text(int id) const {
        const auto it = m_texts.find(id);
        return it == m_texts.end() ? std::string() : it->second;
    }
    const std::vector<std::string>& Messages() const { return m_messages; }

  private:
    std::map<int, std::string> m_texts;
    std::vector<std::string> m_messages;
};

struct InspectOptions {
    std::string path;
    bool json = false;
    bool reparse = false;
};

// Returns 0 for an accepted package, 1 for a rejected one and kExitUsage when the file cannot be
// opened. A rejected package is still printed in full, as its messages tell why.
int RunInspect(const InspectOptions& o) {
    const std::string& path = o.path;
    const bool json = o.json;
    const InspectionRules rules = o.reparse ? InspectionRules::Reparse : InspectionRules::Open;

    // Declared before the dialog that is given it, so it outlives the dialog.
    InspectWindow window;
    CFWUpdateManagerDlg dlg(window);
    dlg.m_iniPath.clear(); // no settings file
    dlg.m_filePath = path;
    // The results end up in two places: the shown texts and messages in window, the values read
    // from the package in dlg. The output below draws on both.
    const InspectionOutcome outcome = InspectPackage(dlg, path, rules);
    if (outcome == InspectionOutcome::NotOpened) {
        std::cerr << "kendral-cli inspect: cannot open " << path << "\n";
        return kExitUsage;
    }
    const bool accepted = outcome == InspectionOutcome::Accepted;

    if (json) {
        // The ordered variant keeps the keys in the order written here, where plain nlohmann::json
        // would sort them. "display" holds the texts as shown and "package" the values behind
        // them.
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
        // The version texts are joined without separators, so the dots and the comma have to come
        // from the texts themselves.
        std::cout << "Model: " << window.Text(ctl::kFileModel) << "\n"
                  << "Version(ui.dsp.gps,db): " << window.Text(ctl::kFileUi)
                  << window.Text(ctl::kFileDsp) << window.Text(ctl::kFileGps)
                  << window.Text(ctl::kFileDb) << "\n";
    }
    return accepted ? 0 : 1;
}

} // namespace

// Parsing happens after this function returns and writes through the bound fields. The shared
// pointer captured by the lambda keeps them valid until the command runs.
Runner SetUpInspect(CLI::App& command) {
    auto o = std::make_shared<InspectOptions>();
    command.footer(help::kInspect);
    command.add_option("FILE", o->path, "the package file")->type_name("")->required();
    command.add_flag("-j,--json", o->json, "print one JSON object (below)");
    command.add_flag("--reparse", o->reparse,
                     "apply the rules of the re-parse that every download\n"
                     "start makes (the GPS size from all four bytes, a GPS\n"
                     "tag other than SUB rejects the file, a model code\n"
                     "without a name is kept)");
    return [o] { return RunInspect(*o); };
}

} // namespace cli
