// kendral-cli inspect: the package inspection of "Open" on a file, and what the
// "Download File" group and the message boxes show.
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/PackageReading.h"
#include "package/PackageCheck.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cli {

namespace {

// Inspects a package file without a dialog and prints what was found. InspectPackageIn yields one
// result holding the outcome and the values, and ShownOf derives the messages and field texts from
// it. RunInspect prints both as JSON, or the shown texts alone as plain lines, and turns the
// outcome into the exit code. SetUpInspect ties the options to the command and has to run before
// parsing.
struct InspectOptions {
    std::string path;
    bool json = false;
    bool reparse = false;
};

int RunInspect(const InspectOptions& o) {
    const std::string& path = o.path;
    const bool json = o.json;
    const InspectionRules rules = o.reparse ? InspectionRules::Reparse : InspectionRules::Open;

    const PackageInspection inspection = InspectPackageIn(path, rules);
    const InspectionOutcome outcome = inspection.outcome;
    // Leaves before anything is derived from the result, so stdout stays empty for a file that
    // cannot be opened.
    if (outcome == InspectionOutcome::NotOpened) {
        std::cerr << "kendral-cli inspect: cannot open " << path << "\n";
        return kExitUsage;
    }
    const bool accepted = outcome == InspectionOutcome::Accepted;
    const PackageShown shown = ShownOf(inspection);
    // A reference into inspection, not a copy; it is valid as long as that object is.
    const PackageValues& values = inspection.values;

    if (json) {
        // Values that the package did not yield get a default, so the keys are present in any
        // case: 255 for the model code and the database kind, an empty text for the versions. A
        // package without sound data version thus prints "sound": "".
        const nlohmann::ordered_json out = {
            {"accepted", accepted},
            {"messages", shown.messages},
            {"display",
             {{"model", shown.Text(PackageField::Model)},
              {"ui", shown.Text(PackageField::Ui)},
              {"dsp", shown.Text(PackageField::Dsp)},
              {"gps", shown.Text(PackageField::Gps)},
              {"db", shown.Text(PackageField::Db)}}},
            {"package",
             {{"image_package", values.imagePackage == 1},
              {"model_code", inspection.fileModel.value_or(255)},
              {"ui", inspection.uiVersion.value_or("")},
              {"dsp", inspection.dspVersion.value_or("")},
              {"gps", inspection.gpsVersion.value_or("")},
              {"sound", inspection.soundVersion.value_or("")},
              {"db", inspection.dbVersion.value_or("")},
              {"db_kind", inspection.dbKind.value_or(255)},
              {"db_length", values.dbLength}}},
        };
        std::cout << out.dump(2) << "\n";
    } else {
        for (const std::string& m : shown.messages) {
            std::cout << "message: " << m << "\n";
        }
        // Nothing is put between the version texts, so their separators must be part of what Text
        // returns.
        std::cout << "Model: " << shown.Text(PackageField::Model) << "\n"
                  << "Version(ui.dsp.gps,db): " << shown.Text(PackageField::Ui)
                  << shown.Text(PackageField::Dsp) << shown.Text(PackageField::Gps)
                  << shown.Text(PackageField::Db) << "\n";
    }
    // Rejection shows in the exit code after the full output, so a script can test the code and
    // still read the messages.
    return accepted ? 0 : 1;
}

} // namespace

// The options are shared between CLI11, which fills them during parsing, and the returned lambda,
// which reads them later; a local object would be gone by then.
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
