// kendral-cli versions: the "Read Version" action and what the "Current Version"
// group shows afterwards.
#include "cli/commands/CommandHelp.h"
#include "cli/commands/Commands.h"
#include "cli/commands/PortOptions.h"
#include "cli/output/JsonSchema.h"
#include "cli/output/OutputDetail.h"
#include "cli/output/WireTrace.h"
#include "cli/ports/DeviceSearch.h"
#include "cli/stop/InterruptGuard.h"
#include "cli/stop/StopSignal.h"
#include "serial/CSerialPort.h"
#include "serial/PortLister.h"
#include "station/VersionsOutput.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

using kendral::CSerialPort;

namespace kendral::cli {

using namespace kendral::station;

namespace {

struct VersionsOptions {
    PortOptions ports;
    WireTrace trace;
    OutputDetail detail;
    bool json = false;
    bool all = false;
};

const char* FieldName(kendral::device::VersionField field) {
    switch (field) {
    case kendral::device::VersionField::kModel:
        return "model";
    case kendral::device::VersionField::kUi:
        return "ui";
    case kendral::device::VersionField::kDsp:
        return "dsp";
    case kendral::device::VersionField::kGps:
        return "gps";
    case kendral::device::VersionField::kDb:
        break;
    }
    return "db";
}

// The version read on `line`, whose port lister names the ports to search; with
// --verbose each text on standard error as the group shows it.
kendral::device::DeviceVersions Read(kendral::SerialLink& line, bool verbose) {
    if (!verbose) {
        return kendral::device::ReadDeviceVersions(line);
    }
    return kendral::device::ReadDeviceVersions(
        line, [](kendral::device::VersionItem item, const std::string& text,
                 const kendral::device::DeviceVersions& sofar) {
            for (const auto& shown : kendral::device::ShownTexts(item, text, sofar.model)) {
                std::cerr << FieldName(shown.field) << ": " << shown.text << "\n";
            }
        });
}

nlohmann::json NoAnswerError() {
    return JsonError("no_answer", "the device did not answer");
}

// A read stopped by the user: nothing more went on the line.
int Stopped(const VersionsOptions& o, nlohmann::json& out) {
    std::cerr << "kendral-cli: stopped by the user.\n";
    if (o.json) {
        out["interrupted"] = true;
        out["error"] = JsonError("stopped", "stopped by the user");
        std::cout << JsonText(out) << "\n";
    }
    return kExitInterrupted;
}

// --all: the device on every port where it answers, one after the other.
int RunVersionsAll(const VersionsOptions& o, StopRule& stops, RunStop& run, nlohmann::json& out) {
    const std::vector<std::string> candidates = o.ports.Ports();
    kendral::SerialLink& line = run.Line();
    const std::vector<std::string> found = FindDevices(line, candidates);
    out["answered"] = AnsweredJson(found);
    for (const std::string& port : found) {
        line.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{port}));
        const kendral::device::DeviceVersions v = Read(line, o.detail.Verbose());
        if (stops.Stopped()) {
            return Stopped(o, out);
        }
        if (!o.detail.Quiet()) {
            std::cerr << "kendral-cli: port " << PortSummary(port) << "\n";
        }
        out["devices"].push_back(VersionsJson(v, v.connected ? port : std::string()));
        if (!o.json) {
            std::cout << port << ":\n";
            PrintVersions(std::cout, v, "  ");
        }
    }
    if (stops.Stopped()) {
        return Stopped(o, out);
    }
    if (found.empty()) {
        const std::vector<NoAnswer> reasons = WhyNoAnswer(candidates, std::string());
        PrintNoAnswer(std::cerr, reasons);
        out["no_answer"] = NoAnswerJson(reasons);
        out["error"] = NoAnswerError();
        if (!o.json) {
            std::cout << "Disconnected!\n";
        }
    }
    if (o.json) {
        std::cout << JsonText(out) << "\n";
    }
    return found.empty() ? kExitNotConnected : kExitConnected;
}

int RunVersions(VersionsOptions& o) {
    std::string error;
    if (!o.ports.Resolve(error) || !o.detail.Check(error)) {
        return UsageError(o.json, "versions", error);
    }
    if (o.all && o.trace.Given()) {
        return UsageError(o.json, "versions",
                          "--trace writes one line's traffic; it does not go with --all");
    }

    // Nothing is written: the first stop signal ends the read at once.
    StopSignal signals;
    CSerialPort port;
    if (!o.trace.Install(port, "versions", error)) {
        return UsageError(o.json, "versions", error);
    }
    const std::vector<std::string> missing = o.ports.Missing();
    PrintMissingPorts(std::cerr, missing);
    nlohmann::json out = DeviceSearchDocument("versions", missing);
    ProgressLine notes(std::cerr, false);
    RunStop run(o.trace.Line(port), notes);
    StopRule stops;
    stops.Add(run);
    InterruptGuard guard(signals, stops, notes);
    if (o.all) {
        return RunVersionsAll(o, stops, run, out);
    }
    kendral::SerialLink& line = run.Line();

    // As download: every port that may be used is listened on first, all together, and
    // a device on more than one of them is not read at random; the device on one of them
    // alone is answered there, and the read goes on from that discovery. One port is
    // simply read.
    const std::vector<std::string> candidates = o.ports.Ports();
    const std::vector<std::string> found =
        candidates.size() > 1 ? FindTheDevice(line, candidates).heard : std::vector<std::string>{};
    if (stops.Stopped()) {
        return Stopped(o, out);
    }
    if (found.size() > 1) {
        out["answered"] = AnsweredJson(found);
        PrintSeveralDevices(std::cerr, "versions", "read", found);
        out["error"] = SeveralDevicesError("read");
        if (o.json) {
            std::cout << JsonText(out) << "\n";
        }
        return kExitSeveralDevices;
    }
    if (found.size() == 1) {
        line.SetPortLister(std::make_shared<FixedPortLister>(found));
    } else {
        // Nothing answered: the read goes on as the window's would, and fails its way.
        line.SetPortLister(o.ports.MakeLister());
    }
    const kendral::device::DeviceVersions v = Read(line, o.detail.Verbose());
    if (stops.Stopped()) {
        return Stopped(o, out);
    }

    const std::string name = line.m_currentPort;
    if (v.connected) {
        if (!o.detail.Quiet()) {
            std::cerr << "kendral-cli: port " << PortSummary(name) << "\n";
        }
        out["answered"] = AnsweredJson({name});
    } else {
        const std::vector<NoAnswer> reasons = WhyNoAnswer(line.m_portNames, name);
        PrintNoAnswer(std::cerr, reasons);
        out["no_answer"] = NoAnswerJson(reasons);
        out["error"] = NoAnswerError();
    }
    out["devices"].push_back(VersionsJson(v, v.connected ? name : std::string()));

    if (o.json) {
        std::cout << JsonText(out) << "\n";
    } else {
        PrintVersions(std::cout, v, "");
    }
    return v.connected ? kExitConnected : kExitNotConnected;
}

} // namespace

Runner SetUpVersions(CLI::App& command) {
    auto o = std::make_shared<VersionsOptions>();
    command.footer(help::kVersions);
    o->ports.AddTo(command);
    command.add_flag("-a,--all", o->all,
                     "every device that answers (each port searched, as\n"
                     "\"ports\" lists them, and those named), one after the other");
    command.add_flag("-j,--json", o->json, "print one JSON object (below)");
    o->detail.AddTo(command, "only the result: not the port used",
                    "print each change of the display on standard error\nwhile reading");
    o->trace.AddTo(command);
    return [o] { return RunVersions(*o); };
}

} // namespace kendral::cli
