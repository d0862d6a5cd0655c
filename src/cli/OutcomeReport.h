#pragma once
// What a console says of a download's outcome: the sentence of a failed run (where it
// broke off, why, what to do), the check after writing, the plan of a dry run, and the
// JSON of each.
#include "cli/DeviceDownload.h"
#include "download/Download.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

namespace dl = kendral::download;

// The key of a part in the JSON.
const char* KeyOf(dl::Part part);

// True when the device may have taken part of the write before it broke off: the
// device accepted the write command (or, for the GPS DB, began its erase).
bool DeviceTouched(const dl::Break& b);

// One sentence: what failed, where, and what to do.
std::string ErrorSentence(const dl::Break& b);

nlohmann::json ErrorJson(const std::optional<dl::Break>& b);
nlohmann::json PartsJson(const dl::DownloadOutcome& outcome);
nlohmann::json MismatchesJson(const std::vector<Mismatch>& mismatches);
nlohmann::json DeviceJson(const DeviceDownload& d, bool dryRun);

// The plan of a dry run: one line per part of the package.
void PrintPlan(std::ostream& out, const dl::DownloadOutcome& outcome);

// The part that a stopped run left incomplete: the one it broke off in, when the
// device may hold part of it.
std::optional<dl::Part> IncompletePart(const dl::DownloadOutcome& outcome);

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

} // namespace cli
