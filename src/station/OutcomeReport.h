#pragma once
// What a console says of a download's outcome: the sentence of a failed run (where it
// broke off, why, what to do), the check after writing, the plan of a dry run, and the
// JSON of each.
#include "download/Download.h"
#include "station/DeviceDownload.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kendral::station {

namespace dl = kendral::download;

// The key of a part in the JSON.
const char* KeyOf(dl::Part part);

// True when the device may have taken part of the write before it broke off: the
// device accepted the write command (or, for the GPS DB, began its erase).
bool DeviceTouched(const dl::Break& b);

// The fixed codes of the JSON: how a run ended, why it broke off, the step it broke
// off at (snake_case, never translated or reworded).
const char* EndCode(dl::End end);
const char* ReasonCode(dl::Reason reason);
std::string StepCode(dl::Step step);

// How a run ended, for the JSON's "end" and "end_text": the engine's end and the
// window's message, but for a dry run that decided every part its own, "decided" and
// kDryRunEnd (a dry run downloads nothing).
inline constexpr const char* kDryRunEnd = "Dry run: every part decided, nothing was written.";
const char* EndCode(const DeviceDownload& d, bool dryRun);
const char* EndText(const DeviceDownload& d, bool dryRun);

// The text the window shows for a part's version as the run compared it ("112" ->
// "112." for the UI and DSP, "112" for the GPS, "20240630" -> ",2024/06/30" for the
// GPS DB); the text itself when it holds no version.
std::string PartVersionText(dl::Part part, const std::string& version);

// One sentence: what failed, where, and what to do.
std::string ErrorSentence(const dl::Break& b);

// The sentence of a run that did not complete, with its reason: the break's sentence,
// or why the run ended before writing (the two models of a model mismatch, ...).
// Empty for a completed run.
std::string FailureSentence(const DeviceDownload& d);

// The error of a run that did not complete: {"code", "message", "part", "step",
// "index", "units", "answer"}, the code the break's reason or, for a run that ended
// before writing, its end. For a completed run the check's error ("not_verified",
// "versions_not_read_back": {"code", "message"}), or null when all is well.
nlohmann::json ErrorJson(const DeviceDownload& d);
nlohmann::json CheckErrorJson(const DeviceDownload& d);
nlohmann::json PartsJson(const dl::DownloadOutcome& outcome);
nlohmann::json MismatchesJson(const std::vector<Mismatch>& mismatches);
// One device's result in the "devices" list of download's JSON; every key is there in
// every case (null where it does not apply).
nlohmann::json DeviceJson(const DeviceDownload& d, bool dryRun);

// The plan of a dry run: one line per part of the package.
void PrintPlan(std::ostream& out, const dl::DownloadOutcome& outcome);

// The part that a stopped run left incomplete: the one it broke off in, when the
// device may hold part of it.
std::optional<dl::Part> IncompletePart(const dl::DownloadOutcome& outcome);

// What a run stopped by the user left on the device, in one sentence (no full stop):
// nothing written, the parts written before the stop, or the part left incomplete.
std::string StopSentence(const DeviceDownload& d, bool dryRun);
// The command that runs a download again with a wire trace, for a report of its failure:
// "kendral-cli download --port PORT --trace kendral-trace.txt FILE" (no --port when
// `port` is empty).
std::string AgainWithTrace(const std::string& port, const std::string& file);

// What to say on standard error about a completed run's check, or a failed run's break;
// `who` starts each sentence ("kendral-cli: " or the device's label). A run that wrote
// no trace gives `againWithTrace` (AgainWithTrace): a failure's sentence then ends with
// how to run it again with a trace for a report.
void TellEnd(std::ostream& err, const std::string& who, const DeviceDownload& d,
             const std::string& againWithTrace = {});

} // namespace kendral::station
