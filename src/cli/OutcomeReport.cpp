/*
 * Turns the outcome of a download into sentences for the console and into JSON. A run that broke
 * off goes through ErrorSentence, which joins the place, the cause and the advice, with
 * DeviceTouched choosing between two kinds of advice. A run that failed without a break gets its
 * sentence from its End value in FailureSentence, and a completed run is judged by CheckSentence.
 * TellEnd prints these sentences and ErrorJson wraps the same ones, so console and JSON say the
 * same of a run. The functions keep no state between calls and work from the outcome handed to
 * them.
 */
#include "cli/OutcomeReport.h"

#include "cli/JsonSchema.h"
#include "cli/VersionsOutput.h"
#include "protocol/ModelTable.h"
#include "protocol/Wire.h"

#include <cctype>
#include <cstdio>

namespace kendral::cli {

using dl::Part;
using dl::PartState;

// The enum value is used as the index, so the keys have to stand in the order of Part's
// enumerators, and a new part needs its key here. There is no range check: the caller must pass a
// real part.
const char* KeyOf(Part part) {
    constexpr const char* kKeys[] = {"ui", "dsp", "gps", "sound", "db"};
    return kKeys[static_cast<std::size_t>(part)];
}

namespace {

// The bytes as hex, separated by spaces: "FF FF FD FF".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        // Two hex digits and the terminating zero need three bytes. The byte is promoted to int
        // for the call, and %02X keeps a leading zero, so 5 becomes "05".
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", b);
        text += (text.empty() ? "" : " ") + std::string(buf);
    }
    return text;
}

// What came, for the sentence: "NAK", "answer FF FF FD FF", "nothing".
std::string AnswerText(const std::vector<std::uint8_t>& answer) {
    if (answer.empty()) {
        return "nothing";
    }
    // Only a lone NAK byte gets the word. An answer of two bytes that begins with NAK is shown in
    // hex like other answers, so that nothing received is hidden.
    if (answer.size() == 1 && answer.front() == kendral::protocol::kNak) {
        return "NAK";
    }
    return "answer " + Hex(answer);
}

// A model in words: its name, or its code when the table has no name for it.
std::string ModelWords(int code, const std::string& shown) {
    // The order decides: a name in the table wins, then the code for a model that was not read,
    // and only then the raw text. With no name in the table, code 7 and an empty `shown` give
    // "model 7", while a `shown` of "X" gives "model X".
    if (const auto name = kendral::protocol::models::ModelName(code)) {
        return "the " + *name;
    }
    if (code == kendral::protocol::models::kNotRead) {
        return "no model";
    }
    return "model " + (shown.empty() ? std::to_string(code) : shown);
}

// Whether the break's answer byte is one the device sent.
} // namespace

// The codes are fixed strings for programs that read the JSON, apart from the wording of
// MessageOf. The switch has no default, so a compiler that checks enum switches can point out a
// new enumerator. The last case leaves the switch to reach the return below, which gives the
// function a result on every path.
const char* EndCode(dl::End end) {
    using dl::End;
    switch (end) {
    case End::kCompleted:
        return "completed";
    case End::kFailed:
        return "failed";
    case End::kFileOpenFailed:
        return "file_open_failed";
    case End::kVersionReadFailed:
        return "version_read_failed";
    case End::kNotCorrectModel:
        return "not_correct_model";
    case End::kFileIncorrect:
        return "file_incorrect";
    case End::kNoGps:
        return "no_gps";
    case End::kDbModelMismatch:
        return "db_model_mismatch";
    case End::kInvalidGpsDb:
        break;
    }
    return "invalid_gps_db";
}

const char* ReasonCode(dl::Reason reason) {
    using dl::Reason;
    switch (reason) {
    case Reason::kNone:
        return "none";
    case Reason::kNoDevice:
        return "no_device";
    case Reason::kSilent:
        return "silent";
    case Reason::kRefused:
        return "refused";
    case Reason::kWrongAnswer:
        return "wrong_answer";
    // Both ways of losing the device share one code in the JSON; ErrorSentence still tells them
    // apart in words.
    case Reason::kDeviceLeft:
    case Reason::kDeviceGone:
        return "device_left";
    case Reason::kTimeLimit:
        return "time_limit";
    case Reason::kStopped:
        return "stopped";
    case Reason::kFileChanged:
        return "file_changed";
    case Reason::kFileError:
        return "file_error";
    case Reason::kBadTrailer:
        return "bad_trailer";
    case Reason::kNotNamed:
        break;
    }
    return "not_named";
}

// Derives the code from the step's display name, so rewording a name in StepName changes the JSON
// too. Letters and digits are lowered, and a run of other characters becomes one underscore: "A
// (b) c" gives "a_b_c", because the bracket after the space finds an underscore already there.
// Such characters at the start are dropped.
std::string StepCode(dl::Step step) {
    std::string code;
    for (const char c : std::string(dl::StepName(step))) {
        // The cast to unsigned char is needed because isalnum and tolower are undefined for
        // negative values other than EOF, which a plain char can hold.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!code.empty() && code.back() != '_') {
            code += '_';
        }
    }
    return code;
}

// Sorts the steps into three groups: those before the command is accepted, where nothing can have
// been changed; the opening of the write, where the answer depends on the part; and the rest.
// IncompletePart and the advice in ErrorSentence both rest on this result, so a step put in the
// wrong group misleads the user about the state of the device.
bool DeviceTouched(const dl::Break& b) {
    using dl::Step;
    switch (b.step) {
    case Step::kPartStart:
    case Step::kTrailerRead:
    case Step::kDataLoaded:
    case Step::kTagChecked:
    case Step::kFound:
    case Step::kLineOpen:
    case Step::kSynSent:
    case Step::kSynEchoed:
    case Step::kCommandSent:
        return false;
    case Step::kCommandAccepted:
    case Step::kReady:
    case Step::kControlSent:
    case Step::kControlAgreed:
    case Step::kCountSent:
    case Step::kCountAgreed:
        // From the accepted command up to the agreed count, the GPS DB still counts as untouched,
        // while the other parts already count as possibly partial. A break at kReady thus gives
        // false for kGpsDb and true for kUi.
        return b.part != Part::kGpsDb;
    default:
        // A step not listed counts as touched. This is the cautious side for a new step: the user
        // is told to recover rather than told that the device is unchanged.
        return true;
    }
}

// Builds "part: where why; advice" in that order. The `why` texts start with a participle such as
// "refused" or "not answered", so that they read on from `where`; a new reason has to be worded
// the same way. No full stop is added, since TellEnd and the JSON finish the sentence differently.
std::string ErrorSentence(const dl::Break& b) {
    using dl::Reason;
    using dl::Step;
    std::string where;
    const std::string unit = b.part == Part::kGpsDb ? "packet" : "block";
    // The index counts from zero and people count from one: index 4 of 120 units reads " 5 of
    // 120". The leading space lets the text follow either "packet" or "the number of block".
    const std::string ofUnits =
        " " + std::to_string(b.index + 1) + " of " + std::to_string(b.units);
    switch (b.step) {
    case Step::kUnitAcked:
        where = unit + ofUnits;
        break;
    case Step::kNumberAcked:
        where = "the number of block" + ofUnits;
        break;
    default:
        where = std::string("the ") + dl::StepName(b.step);
        break;
    }
    std::string why;
    switch (b.reason) {
    case Reason::kRefused:
        why = "refused " + std::to_string(kendral::protocol::kMaxTries) + " times (" +
              AnswerText(b.answer) + ")";
        break;
    case Reason::kSilent:
        why = "not answered in time";
        break;
    case Reason::kWrongAnswer:
        why = "answered wrongly (" + AnswerText(b.answer) + ")";
        break;
    case Reason::kNoDevice:
        why = "not reached: the device did not announce itself";
        break;
    case Reason::kDeviceLeft:
        why = "not finished: the device left the dialogue";
        break;
    case Reason::kDeviceGone:
        why = "not finished: the device went away (unplugged, or its port closed)";
        break;
    case Reason::kTimeLimit:
        why = "not finished within the tool's limit";
        break;
    case Reason::kStopped:
        why = "not reached: stopped";
        break;
    case Reason::kFileChanged:
        why = "not sent: the package file changed during the download";
        break;
    case Reason::kFileError:
        why = "not sent: the package file could not be read";
        break;
    case Reason::kBadTrailer:
        why = "not sent: the package's GPS DB trailer is not valid";
        break;
    case Reason::kNotNamed:
        why = "not sent: the image's trailer tag does not name it";
        break;
    case Reason::kNone:
        break;
    }
    std::string what = std::string(dl::PartName(b.part)) + ": " + where + " " + why;
    const std::string name = dl::PartName(b.part);
    // These four reasons lie in the package file, so the advice is to check it. They are tested
    // before DeviceTouched, which means that a file error in the middle of a write also gets this
    // advice instead of the one about --recovery.
    if (b.reason == Reason::kFileChanged || b.reason == Reason::kFileError ||
        b.reason == Reason::kBadTrailer || b.reason == Reason::kNotNamed) {
        return what + "; check the package file and run again";
    }
    if (DeviceTouched(b)) {
        return what + "; the device may hold a partial " + name +
               ": reconnect it and run again with --recovery";
    }
    return what + "; the device's " + name + " is as it was: reconnect it and run again";
}

// Gives an empty string for a completed run; problems found after such a run belong to
// CheckSentence. A recorded break comes first because it knows the step and the reason, where the
// End value only names the kind of failure.
std::string FailureSentence(const DeviceDownload& d) {
    using dl::End;
    const dl::DownloadOutcome& o = d.outcome;
    if (o.Completed()) {
        return {};
    }
    if (o.broke) {
        return ErrorSentence(*o.broke);
    }
    const std::string device = ModelWords(d.before.model, d.model);
    switch (o.end) {
    case End::kNotCorrectModel:
        // The package's model has no text of its own here, so an empty string is passed and
        // ModelWords falls back to the number when the table has no name.
        return "the package is for " + ModelWords(d.packageModel, std::string()) +
               " and the device is " + device + ": nothing was written; use a package made for " +
               device;
    case End::kDbModelMismatch:
        return "the package's GPS database is of a kind that " + device +
               " does not take: nothing was written; use a GPS database made for " + device;
    case End::kNoGps:
        return "the package holds a GPS image and " + device +
               " has no GPS: nothing was written; use a package made for " + device;
    case End::kVersionReadFailed:
        return "the device did not answer the version read, so nothing was written";
    case End::kFileOpenFailed:
        return "the package file could not be opened, so nothing was written";
    case End::kFileIncorrect:
        return "the package does not hold what its header says: nothing was written; check "
               "the package file";
    case End::kInvalidGpsDb:
        return "the package's GPS database cannot be written (its trailer is not valid): "
               "check the package file";
    case End::kFailed:
    case End::kCompleted:
        break;
    }
    // Reached for a kFailed without a recorded break, which leaves only the general message of the
    // End value to show.
    return dl::MessageOf(o.end);
}

// For a completed run the result is null or the error of the check after writing, and that object
// does not get the five fields added below. For a failed run those fields are always present, null
// where they do not apply, so a reader can rely on the keys.
nlohmann::json ErrorJson(const DeviceDownload& d) {
    if (d.outcome.Completed()) {
        return CheckErrorJson(d);
    }
    const std::optional<dl::Break>& b = d.outcome.broke;
    nlohmann::json out =
        JsonError(b ? ReasonCode(b->reason) : EndCode(d.outcome.end), FailureSentence(d));
    out["part"] = b ? nlohmann::json(KeyOf(b->part)) : nullptr;
    out["step"] = b ? nlohmann::json(StepCode(b->step)) : nullptr;
    // This index stays zero-based, unlike the sentence: the block that the message calls 5 is
    // index 4 here.
    out["index"] = b ? nlohmann::json(b->index) : nullptr;
    out["units"] = b ? nlohmann::json(b->units) : nullptr;
    out["answer"] = b && !b->answer.empty() ? nlohmann::json(Hex(b->answer)) : nullptr;
    return out;
}

// Lists the parts in enum order and leaves out the absent ones, so a reader has to go by the
// "part" key and not by the position in the array. Each version is given twice, as VersionNumber
// makes it and as the text it came from.
nlohmann::json PartsJson(const dl::DownloadOutcome& outcome) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < dl::kPartCount; ++i) {
        const dl::PartResult& p = outcome.parts[i];
        if (p.state == PartState::kAbsent) {
            continue;
        }
        list.push_back({{"part", KeyOf(static_cast<Part>(i))},
                        {"result", dl::PartStateName(p.state)},
                        {"device", VersionNumber(p.deviceVersion)},
                        {"device_text", p.deviceVersion},
                        {"package", VersionNumber(p.packageVersion)},
                        {"package_text", p.packageVersion},
                        {"units", p.units},
                        {"unit_bytes", p.unitBytes},
                        {"acked", p.unitsAcked}});
    }
    return list;
}

void PrintPlan(std::ostream& out, const dl::DownloadOutcome& outcome) {
    out << "part        device     package    action\n";
    for (std::size_t i = 0; i < dl::kPartCount; ++i) {
        const dl::PartResult& p = outcome.parts[i];
        if (p.state == PartState::kAbsent) {
            continue;
        }
        char line[128];
        // The widths match the heading above: the name takes 11 characters and a space, the
        // versions 10 and a space, so the columns begin at 12, 23 and 34. An empty version shows
        // as "-" to keep its column visible.
        std::snprintf(line, sizeof line, "%-11s %-10s %-10s %s\n",
                      dl::PartName(static_cast<Part>(i)),
                      p.deviceVersion.empty() ? "-" : p.deviceVersion.c_str(),
                      p.packageVersion.empty() ? "-" : p.packageVersion.c_str(),
                      p.state == PartState::kWouldWrite ? "write" : "skip");
        out << line;
    }
}

std::optional<Part> IncompletePart(const dl::DownloadOutcome& outcome) {
    if (outcome.broke && DeviceTouched(*outcome.broke)) {
        return outcome.broke->part;
    }
    return std::nullopt;
}

nlohmann::json MismatchesJson(const std::vector<Mismatch>& mismatches) {
    nlohmann::json list = nlohmann::json::array();
    for (const Mismatch& m : mismatches) {
        list.push_back({{"part", KeyOf(m.part)},
                        {"device", VersionNumber(m.device)},
                        {"device_text", m.device},
                        {"package", VersionNumber(m.package)},
                        {"package_text", m.package}});
    }
    return list;
}

nlohmann::json DeviceJson(const DeviceDownload& d, bool dryRun) {
    // Versions read afterwards count only for a completed real run. Otherwise "verified" is null,
    // not false, which lets a reader tell a check that did not take place from one that failed.
    const bool checked = !dryRun && d.outcome.Completed() && d.after;
    const std::optional<Part> incomplete = IncompletePart(d.outcome);
    nlohmann::json out = {
        {"port", d.port.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.port)},
        {"model", ModelNumber(d.before)},
        {"model_text", d.model},
        {"completed", d.outcome.Completed()},
        {"end", EndCode(d.outcome.end)},
        {"end_text", dl::MessageOf(d.outcome.end)},
        {"messages", d.messages},
        {"parts", PartsJson(d.outcome)},
        {"error", ErrorJson(d)},
        {"incomplete_part", incomplete ? nlohmann::json(KeyOf(*incomplete)) : nullptr},
        {"versions_after", checked ? VersionsJson(*d.after, d.port) : nullptr},
        {"verified", checked ? nlohmann::json(d.Verified()) : nullptr},
        {"mismatches", MismatchesJson(d.mismatches)}};
    return out;
}

namespace {

// What the check after a completed run found wrong, in one sentence; empty when it
// found nothing (or did not run).
std::string CheckSentence(const DeviceDownload& d) {
    if (!d.outcome.Completed() || !d.after) {
        return {};
    }
    // Tested before the mismatches, because without versions read back an empty list of mismatches
    // proves nothing.
    if (!d.ReadBack()) {
        return "the versions could not be read after the download, so the parts written are "
               "not confirmed: run kendral-cli versions";
    }
    if (d.mismatches.empty()) {
        return {};
    }
    std::string said = "the device does not show the versions written:";
    const char* sep = " ";
    for (const Mismatch& m : d.mismatches) {
        said += sep + std::string(dl::PartName(m.part)) + " " + m.device + " (the package has " +
                m.package + ")";
        sep = ", ";
    }
    return said + ". The device may not have taken the update: run the download again with "
                  "--recovery";
}

} // namespace

nlohmann::json CheckErrorJson(const DeviceDownload& d) {
    const std::string said = CheckSentence(d);
    if (said.empty()) {
        return nullptr;
    }
    // ReadBack picks the code along the same line as CheckSentence picks its sentence, so the two
    // must change together.
    return JsonError(d.ReadBack() ? "not_verified" : "versions_not_read_back", said);
}

// The tests run from the most certain case to the least: a dry run wrote nothing, a completed run
// wrote all it had to, then comes a part left incomplete, and last a stop between parts. The
// incomplete part has to come before the list of written ones, or its warning would be lost when
// an earlier part had been finished.
std::string StopSentence(const DeviceDownload& d, bool dryRun) {
    if (dryRun) {
        return "stopped by the user; nothing was written";
    }
    if (d.outcome.Completed()) {
        return "stopped by the user after every part had been written; the versions were not "
               "read again (kendral-cli versions reads them)";
    }
    if (const std::optional<Part> part = IncompletePart(d.outcome)) {
        const std::string name = dl::PartName(*part);
        return "stopped by the user while the " + name + " was written: the " + name +
               " on the device is incomplete, and the device may not work until it is written "
               "again; run the download again with --recovery";
    }
    std::string written;
    for (std::size_t i = 0; i < dl::kPartCount; ++i) {
        if (d.outcome.parts[i].state == PartState::kWritten) {
            // The separator goes in only once something is there, giving "the A, the B" for two
            // written parts.
            written += (written.empty() ? "" : ", ") + std::string("the ") +
                       dl::PartName(static_cast<Part>(i));
        }
    }
    if (written.empty()) {
        return "stopped by the user before anything was written; the device is as it was";
    }
    return "stopped by the user after " + written +
           " had been written, before the next part; nothing more was written: run the "
           "download again to write the rest";
}

namespace {

// The trace a failed run's sentence asks for.
constexpr const char* kReportTrace = "kendral-trace.txt";

} // namespace

std::string AgainWithTrace(const std::string& port, const std::string& file) {
    return "kendral-cli download" + (port.empty() ? std::string() : " --port " + port) +
           " --trace " + kReportTrace + " " + file;
}

// A completed run can print two lines, one or none: "nothing to write" and the result of the check
// are independent. A failed run prints exactly one. The command for a trace is offered only when
// there was a break, since failures such as a wrong model have no broken dialogue to record.
void TellEnd(std::ostream& err, const std::string& who, const DeviceDownload& d,
             const std::string& againWithTrace) {
    if (d.outcome.Completed()) {
        if (d.outcome.NothingToWrite()) {
            err << who
                << "nothing to write: the device already has every part of this "
                   "package.\n";
        }
        const std::string check = CheckSentence(d);
        if (!check.empty()) {
            err << who << check << ".\n";
        }
    } else {
        err << who << FailureSentence(d);
        if (d.outcome.broke && !againWithTrace.empty()) {
            // The command ends the sentence, without a full stop that could be taken
            // for part of the file's name.
            err << "; for a report, run it again with a wire trace and send " << kReportTrace
                << ": " << againWithTrace << "\n";
        } else {
            err << ".\n";
        }
    }
}

} // namespace kendral::cli
