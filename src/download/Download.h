#pragma once
#include "serial/SerialLink.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The download as one call: an immutable input (what the package holds, what the
// device has, the user's choices, of which "Recovery Mode" is asked as the run
// decides), the line to the device, a sink for what happens on the way and a stop
// token; the result is an outcome that says how the run ended and, when it broke off,
// where and why. No window is involved: the dialog and the console tool are both
// adapters on this call.
namespace kendral::download {

// The parts of a package, in the order a download writes them.
enum class Part { kUi = 0, kDsp = 1, kGps = 2, kSound = 3, kGpsDb = 4 };
inline constexpr std::size_t kPartCount = 5;
// "UI image", "DSP image", "GPS image", "sound data", "GPS DB".
const char* PartName(Part part);

// ---- input ----

struct DownloadInput {
    std::string path;             // the package file
    bool imagePackage = true;     // false: a database file, all of it the GPS DB
    std::uint8_t fileModel = 255; // the model code of the package's UI trailer
    std::uint8_t dbKind = 255;    // the DB kind of the package's GPS DB
    std::string fileUiVersion;    // the versions the package's inspection found
    std::string fileDspVersion;
    std::string fileGpsVersion;
    std::string fileSoundVersion;
    std::string fileDbVersion;
    std::uint8_t deviceModel = 255; // as the last version read found it (255: not read)
    std::string deviceUiVersion;
    std::string deviceDspVersion;
    std::string deviceGpsVersion;
    // "Recovery Mode": write every part whatever the device has. The run asks where it
    // decides (the image selection, the sound data, the GPS DB decision), so a box that
    // changes during the download counts from the next decision on. Empty: off.
    std::function<bool()> recovery;
    bool log = false; // write the GPS DB transfer log
    std::string logPath = "test_log.txt";
    // Decide every part, with the queries this needs (sound version, DB stamp), but
    // write nothing: each part that would be written ends as kWouldWrite.
    bool dryRun = false;
    // The package's bytes, read before the run (shared by the runs that write one
    // package into several devices); null: the run reads the file at `path`.
    std::shared_ptr<const std::vector<std::uint8_t>> packageBytes;
};

// ---- events ----

// The steps of the dialogues of a write, as events report them and as an outcome names
// the one where a run broke off.
enum class Step {
    kPartStart,       // a part begins (its status); units and unit size in the event
    kTrailerRead,     // the part's trailer was read and checked
    kDataLoaded,      // the part's bytes are in memory
    kTagChecked,      // the sound data's trailer tag
    kFound,           // discovery: the device announced itself
    kLineOpen,        // the working line is open
    kSynSent,         // "SYN" went out
    kSynEchoed,       // the "SYN" echo came
    kCommandSent,     // the write command went out ("VWU", "DBW")
    kCommandAccepted, // the answer to the image write command
    kReady,           // "RDY" came
    kControlSent,     // the DB control word went out (each send)
    kControlAgreed,   // the DB control word and stamp were agreed
    kCountSent,       // the block or packet count went out (each send)
    kCountAgreed,     // the count was agreed
    kReadyByte,       // the device's ready byte after the count
    kEraseStarted,    // "CLR" went out
    kEraseBusy,       // the device said it is still erasing (index: how often)
    kErased,          // the erase ended (index: how often the device said busy)
    kEraseEndSent,    // "END" after the erase went out
    kEraseEnded,      // "RDY" after that "END" came
    kNumberAcked,     // a block number was acknowledged (index: the block)
    kUnitAcked,       // a block or packet was acknowledged (index: the unit)
    kUnitRefused,     // a block or packet was refused (index, answer, again)
    kEndAnswered,     // the answer to the "END" that closes the write (ok)
    kSkipped,         // the part is not written: the device has it already
    kImagesDone,      // the images and the sound data are behind (image packages)
};
// A few words for a step ("the SYN echo", "block number", ...).
const char* StepName(Step step);

struct Event {
    Step step = Step::kPartStart;
    Part part = Part::kUi;
    std::uint32_t index = 0;     // unit, or erase count
    std::uint32_t units = 0;     // kPartStart, kSkipped: the units of the part
    std::uint32_t unitBytes = 0; // kPartStart: bytes per unit on the line
    std::uint8_t answer = 0;     // kUnitRefused: the device's answer
    bool flag = false;           // kUnitRefused: another attempt follows; kEndAnswered: ACK
};

// What an image package will write, known before the first part: blocks per image
// (0 for one that is not written), for progress that spans the images.
struct Plan {
    std::array<std::uint32_t, 3> imageBlocks{};
};

class DownloadEvents {
  public:
    virtual ~DownloadEvents() = default;
    virtual void OnPlan(const Plan& /*plan*/) {}
    virtual void OnEvent(const Event& /*event*/) {}
};

// ---- outcome ----

// How a run ended; each has the message the dialog shows (MessageOf).
enum class End {
    kCompleted,
    kFailed,            // a write broke off, or an "END" was not acknowledged
    kFileOpenFailed,    // the package could not be opened (before any traffic)
    kVersionReadFailed, // the device's model is not known
    kNotCorrectModel,   // the package is not for the device's model
    kFileIncorrect,     // the package does not hold what its header says
    kNoGps,             // a GPS image for a model without GPS
    kDbModelMismatch,   // the device does not take the package's kind of GPS DB
    kInvalidGpsDb,      // the GPS DB cannot be written
};
const char* MessageOf(End end);
// True for the ends decided before the end step: the run stopped where it found the
// problem (the dialog then neither closes the line nor resets the bar).
bool EndedEarly(End end);

enum class Reason {
    kNone,
    kNoDevice,    // discovery found no device
    kSilent,      // nothing came within the time-out
    kRefused,     // NAK or another byte, as often as the protocol allows
    kWrongAnswer, // an answer other than the one expected
    kDeviceLeft,  // the device announced itself again: it left the dialogue
    kDeviceGone,  // the port hung up (the device unplugged): the device left the line
    kTimeLimit,   // the erase took longer than the tool waits
    kStopped,     // the stop token asked for it
    kFileChanged, // the package changed on disk after the download began
    kFileError,   // the package could not be read, or memory ran out
    kBadTrailer,  // the GPS DB's trailer is not one the device can take
    kNotNamed,    // an image whose trailer tag does not name it
};
const char* ReasonName(Reason reason);

struct Break {
    Part part = Part::kUi;
    Step step = Step::kPartStart;
    std::uint32_t index = 0; // the unit, for kNumberAcked and kUnitAcked
    std::uint32_t units = 0; // the units of the part
    Reason reason = Reason::kNone;
    // Every byte the device answered at the step where the run broke off (the whole
    // echo of a value, all of a short or wrong token), for kRefused and kWrongAnswer;
    // empty when nothing came.
    std::vector<std::uint8_t> answer;
};

enum class PartState {
    kAbsent,     // not in the package
    kSkipped,    // the device has it already
    kWouldWrite, // a dry run would write it
    kWritten,    // written, and the closing "END" acknowledged
    kFailed,     // its write broke off or its "END" was not acknowledged
    kNotReached, // the run ended before it
};
const char* PartStateName(PartState state);

struct PartResult {
    PartState state = PartState::kAbsent;
    std::uint32_t units = 0;
    std::uint32_t unitBytes = 0;
    std::uint32_t unitsAcked = 0;
    std::string deviceVersion; // as compared; empty where nothing was compared
    std::string packageVersion;
};

// Where the parts lie in the package, as the run read them from its header (spans,
// the sound data with its trailer). The dialog keeps them in its members.
struct Layout {
    bool read = false;
    std::uint32_t uiSpan = 0;
    std::uint32_t dspSpan = 0;
    std::uint32_t gpsSpan = 0;
    std::uint32_t soundSize = 0;
    std::uint8_t headerLength = 0;
    std::uint32_t dbLength = 0;
};

struct DownloadOutcome {
    End end = End::kCompleted;
    std::optional<Break> broke; // the first place where the run failed
    std::array<PartResult, kPartCount> parts{};
    Layout layout;

    PartResult& Of(Part p) { return parts[static_cast<std::size_t>(p)]; }
    const PartResult& Of(Part p) const { return parts[static_cast<std::size_t>(p)]; }
    bool Completed() const { return end == End::kCompleted; }
    // True when nothing was (or would be) written: every part absent or skipped.
    bool NothingToWrite() const;
};

// Without a DSP version, or without a GPS version on a model that has GPS, the device's
// UI version does not count: its UI image is written even when the versions match.
bool UiVersionCounts(std::uint8_t deviceModel, const std::string& deviceDspVersion,
                     const std::string& deviceGpsVersion);

// Runs a download on `link` (closed or open; the line is left as the run ends). The
// device's versions and model in `input` are those the tool has shown: the run does
// not read them again (it reads the sound version and the DB stamp where it decides
// on those parts). Calls `events` on the calling thread. The run follows one device
// (SerialLink::FollowDevice): once the device it began with has left its port, the
// run ends with the reason kDeviceGone, whatever answers under the port's name.
DownloadOutcome RunDownload(const DownloadInput& input, SerialLink& link, DownloadEvents& events,
                            std::stop_token stop = {});

} // namespace kendral::download
