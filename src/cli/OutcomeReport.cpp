#include "cli/OutcomeReport.h"

#include "cli/VersionsOutput.h"
#include "protocol/Wire.h"

#include <cstdio>

namespace cli {

using dl::Part;
using dl::PartState;

const char* KeyOf(Part part) {
    constexpr const char* kKeys[] = {"ui", "dsp", "gps", "sound", "db"};
    return kKeys[static_cast<std::size_t>(part)];
}

namespace {

// The bytes as hex, separated by spaces: "FF FF FD FF".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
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
    if (answer.size() == 1 && answer.front() == kendral::protocol::kNak) {
        return "NAK";
    }
    return "answer " + Hex(answer);
}

} // namespace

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
        return b.part != Part::kGpsDb;
    default:
        return true;
    }
}

std::string ErrorSentence(const dl::Break& b) {
    using dl::Reason;
    using dl::Step;
    std::string where;
    const std::string unit = b.part == Part::kGpsDb ? "packet" : "block";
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

nlohmann::json ErrorJson(const std::optional<dl::Break>& b) {
    if (!b) {
        return nullptr;
    }
    return {
        {"part", KeyOf(b->part)},
        {"step", dl::StepName(b->step)},
        {"index", b->index},
        {"units", b->units},
        {"reason", dl::ReasonName(b->reason)},
        {"answer", b->answer.empty() ? nlohmann::json(nullptr) : nlohmann::json(Hex(b->answer))}};
}

nlohmann::json PartsJson(const dl::DownloadOutcome& outcome) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < dl::kPartCount; ++i) {
        const dl::PartResult& p = outcome.parts[i];
        if (p.state == PartState::kAbsent) {
            continue;
        }
        list.push_back({{"part", KeyOf(static_cast<Part>(i))},
                        {"result", dl::PartStateName(p.state)},
                        {"device", p.deviceVersion},
                        {"package", p.packageVersion},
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
        list.push_back({{"part", KeyOf(m.part)}, {"device", m.device}, {"package", m.package}});
    }
    return list;
}

nlohmann::json DeviceJson(const DeviceDownload& d, bool dryRun) {
    nlohmann::json out = {
        {"completed", d.outcome.Completed()},
        {"port", d.port.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.port)},
        {"messages", d.messages},
        {"end", dl::MessageOf(d.outcome.end)},
        {"parts", PartsJson(d.outcome)},
        {"error", ErrorJson(d.outcome.broke)}};
    if (dryRun) {
        out["dry_run"] = true;
    } else if (d.outcome.Completed() && d.after) {
        out["device_after"] = VersionsJson(*d.after, d.port);
        out["verified"] = d.Verified();
        out["mismatches"] = MismatchesJson(d.mismatches);
    }
    return out;
}

void TellEnd(std::ostream& err, const std::string& who, const DeviceDownload& d) {
    if (d.outcome.Completed()) {
        if (d.outcome.NothingToWrite()) {
            err << who
                << "nothing to write: the device already has every part of this "
                   "package.\n";
        }
        if (!d.after) {
            return;
        }
        if (!d.ReadBack()) {
            err << who
                << "the versions could not be read after the download, so the parts "
                   "written are not confirmed: run kendral-cli versions.\n";
        } else if (!d.mismatches.empty()) {
            err << who << "the device does not show the versions written:";
            const char* sep = " ";
            for (const Mismatch& m : d.mismatches) {
                err << sep << dl::PartName(m.part) << " " << m.device << " (the package has "
                    << m.package << ")";
                sep = ", ";
            }
            err << ". The device may not have taken the update: run the download again with "
                   "--recovery.\n";
        }
    } else if (d.outcome.broke) {
        err << who << ErrorSentence(*d.outcome.broke) << ".\n";
    } else {
        err << who << dl::MessageOf(d.outcome.end) << "\n";
    }
}

} // namespace cli
