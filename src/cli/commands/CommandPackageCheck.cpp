// kendral-cli inspect: the package inspection of "Open" on a file, and what the
// "Download File" group and the message boxes show.
#include "cli/commands/CommandHelp.h"
#include "cli/commands/Commands.h"
#include "cli/output/JsonSchema.h"
#include "package/PackageCheck.h"
#include "package/PackageDisplay.h"
#include "station/PackageReading.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using kendral::package::PackageValues;

namespace pkgdisplay = kendral::package::display;

namespace kendral::cli {

using namespace kendral::station;

namespace {

// CLI11 writes into these members while it parses, through the references that SetUpInspect gives
// it. RunInspect reads them only afterwards.
struct InspectOptions {
    std::string path;
    bool json = false;
    bool reparse = false;
};

// The inspection's verdict as the JSON's error: null when accepted.
nlohmann::json InspectionError(const PackageInspection& inspection, const PackageShown& shown) {
    switch (inspection.outcome) {
    case InspectionOutcome::Accepted:
        return nullptr;
    case InspectionOutcome::FileError:
        // The reason in parentheses is the last message shown. Without any message the sentence
        // ends in "(seek failed)", so the parentheses are never left without a reason.
        return JsonError("file_error", "the package could not be read to its end (" +
                                           (shown.messages.empty() ? std::string("seek failed")
                                                                   : shown.messages.back()) +
                                           ")");
    // Both cases leave the switch for the return below it. RunInspect has already returned for a
    // file that was not opened, so in its use only a rejected package gets here.
    case InspectionOutcome::Rejected:
    case InspectionOutcome::NotOpened:
        break;
    }
    return JsonError("not_correct_file", "the window refuses the package (\"" +
                                             std::string(pkgdisplay::kNotCorrectFile) + "\")");
}

// The run can end in three ways: a file that cannot be opened returns early with its own exit
// code, an accepted package gives 0, and any other outcome gives 1 after the values have been
// printed.
int RunInspect(const InspectOptions& o) {
    const std::string& path = o.path;
    const bool json = o.json;
    const InspectionRules rules = o.reparse ? InspectionRules::Reparse : InspectionRules::Open;

    nlohmann::json out = JsonDocument("inspect");
    out["file"] = path;
    // The same reason as kendral-pkg inspect and download give.
    std::optional<std::string> why = WhyPackageCannotOpen(path);
    // With a reason already known the file is not inspected. The empty inspection only fills the
    // variable and is not used, because the branch on the reason returns first.
    const PackageInspection inspection = why ? PackageInspection{} : InspectPackageIn(path, rules);
    // The inspection can still report the file as not opened after the first check passed, for
    // example when it is removed in between. Setting a general reason sends this case down the
    // same path as the others.
    if (!why && inspection.outcome == InspectionOutcome::NotOpened) {
        why = "cannot be read";
    }
    if (why) {
        const std::string sentence = PackageUnreadable(path, *why);
        // The sentence goes to standard error with --json too, which leaves standard output to the
        // JSON object alone.
        std::cerr << "kendral-cli inspect: " << sentence << ".\n";
        if (json) {
            out["accepted"] = false;
            // An explicit array prints as []; a default JSON value would print as null and break
            // readers that loop over the messages.
            out["messages"] = nlohmann::json::array();
            out["package"] = nullptr;
            out["error"] = JsonError(kPackageUnreadableCode, sentence);
            std::cout << JsonText(out) << "\n";
        }
        return kExitPackageUnreadable;
    }
    const bool accepted = inspection.outcome == InspectionOutcome::Accepted;
    const PackageShown shown = ShownOf(inspection);
    const PackageValues& values = inspection.values;

    if (json) {
        const std::optional<std::uint8_t> model = inspection.fileModel;
        out["accepted"] = accepted;
        out["messages"] = shown.messages;
        // A model or database kind that is absent or 255 becomes null: code 3 gives 3, code 255
        // gives null. The test for a value comes first, because an empty optional must not be
        // dereferenced. Sound has no field among the shown texts, so its text is taken from the
        // inspection itself, empty when there is none.
        out["package"] = {{"image_package", values.imagePackage == 1},
                          {"model", model && *model != 255 ? nlohmann::json(*model) : nullptr},
                          {"model_text", shown.Text(PackageField::Model)},
                          {"ui", VersionNumber(inspection.uiVersion)},
                          {"ui_text", shown.Text(PackageField::Ui)},
                          {"dsp", VersionNumber(inspection.dspVersion)},
                          {"dsp_text", shown.Text(PackageField::Dsp)},
                          {"gps", VersionNumber(inspection.gpsVersion)},
                          {"gps_text", shown.Text(PackageField::Gps)},
                          {"sound", VersionNumber(inspection.soundVersion)},
                          {"sound_text", inspection.soundVersion.value_or("")},
                          {"db", VersionNumber(inspection.dbVersion)},
                          {"db_text", shown.Text(PackageField::Db)},
                          {"db_kind", inspection.dbKind && *inspection.dbKind != 255
                                          ? nlohmann::json(*inspection.dbKind)
                                          : nullptr},
                          {"db_length", values.dbLength}};
        out["error"] = InspectionError(inspection, shown);
        std::cout << JsonText(out) << "\n";
    } else {
        for (const std::string& m : shown.messages) {
            std::cout << "message: " << m << "\n";
        }
        // The four version texts are printed back to back, so the dots and the comma have to be
        // part of the texts themselves.
        std::cout << "Model: " << shown.Text(PackageField::Model) << "\n"
                  << "Version(ui.dsp.gps,db): " << shown.Text(PackageField::Ui)
                  << shown.Text(PackageField::Dsp) << shown.Text(PackageField::Gps)
                  << shown.Text(PackageField::Db) << "\n";
    }
    return accepted ? 0 : 1;
}

} // namespace

// The options live in a shared pointer that the returned runner copies. They therefore outlast
// this function, and the addresses given to the parser stay valid until the runner is called.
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

} // namespace kendral::cli
