// The download driver: checks the model, reads the package header again, chooses the
// images whose versions differ from the device's, writes them, the sound data and the
// GPS database in this order, and says how the run ended.
#include "device/DeviceQueries.h"
#include "download/DownloadRun.h"
#include "download/DownloadTexts.h"
#include "package/PackageCheck.h"
#include "package/PackageFormat.h"
#include "protocol/ModelTable.h"

#include <cstdint>
#include <limits>

using kendral::platform::CFile;

namespace kendral::download {

namespace {

constexpr std::uint64_t kMinPackageLength = 27;
constexpr std::uint32_t kBlock = package::format::kBlockSize;
// The order here is an index shared by the spans, device[] and package[] arrays and
// Plan::imageBlocks: entry 0 is the UI image, 1 the DSP image, 2 the GPS image. Changing it means
// changing those arrays too, or an image would be judged by another one's version.
constexpr Part kImages[] = {Part::kUi, Part::kDsp, Part::kGps};

// The model check of an image package against the device.
std::optional<End> CheckModel(std::uint8_t fileModel, std::uint8_t deviceModel) {
    // A value without a case of its own leaves the switch and ends in the refusal below, so just
    // an explicit kAccepted lets a package through.
    switch (protocol::models::CheckPackageModel(fileModel, deviceModel)) {
    case protocol::models::PackageVerdict::kAccepted:
        return std::nullopt;
    case protocol::models::PackageVerdict::kVersionsNotRead:
        return End::kVersionReadFailed;
    case protocol::models::PackageVerdict::kWrongModel:
        break;
    }
    return End::kNotCorrectModel;
}

// The span of an image of `size` bytes in 32 bits; false when it does not fit (no
// file of this tool's reach holds such an image).
bool SpanOf(std::uint32_t size, std::uint32_t& span) {
    // The comparison is made while the value is still 64 bits wide; after the cast an oversized
    // span would look like a small one. On false, `span` keeps its old value.
    const std::uint64_t s = package::format::ImageSpan(size);
    if (s > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    span = static_cast<std::uint32_t>(s);
    return true;
}

// Drives one run. Transfers goes through the parts and returns a value for an end it decides
// itself, while failures of a write are left as flags in m_run; Run combines the two into the
// outcome's end. The flags and part states are not reset, so each run needs a Driver of its own.
class Driver {
  public:
    Driver(const DownloadInput& input, SerialLink& link, DownloadEvents& events,
           std::stop_token stop)
        : m_input(input), m_run(input, link, events, std::move(stop)) {}

    // Gets the end in order of precedence: a value from Transfers wins, even when an earlier "END"
    // was already recorded as failed; then the failure flags; success needs neither. The outcome
    // is returned as a copy, because the original lives in m_run and goes away with the Driver.
    DownloadOutcome Run() {
        const std::optional<End> early = Transfers();
        DownloadOutcome& outcome = m_run.Outcome();
        if (early) {
            outcome.end = *early;
        } else if (!m_run.Failed()) {
            outcome.end = End::kCompleted;
        } else {
            // Both refusals of the GPS DB also set the general failed flag, so they are asked for
            // first; kFailed remains for a failure that neither of them explains.
            outcome.end = m_run.ModelMismatch() ? End::kDbModelMismatch
                          : m_run.InvalidDb()   ? End::kInvalidGpsDb
                                                : End::kFailed;
        }
        // Parts the package holds that the run never came to.
        if (outcome.layout.soundSize != 0 && Result(Part::kSound).state == PartState::kAbsent) {
            Result(Part::kSound).state = PartState::kNotReached;
        }
        if (outcome.layout.dbLength != 0 && Result(Part::kGpsDb).state == PartState::kAbsent) {
            Result(Part::kGpsDb).state = PartState::kNotReached;
        }
        m_run.File().Close();
        return outcome;
    }

  private:
    Layout& L() { return m_run.PackageLayout(); }
    PartResult& Result(Part p) { return m_run.Outcome().Of(p); }

    // Everything up to the end step; a value for the ends decided on the way.
    std::optional<End> Transfers() {
        PackageFile& file = m_run.File();
        // A database file has no package header: its whole length is the GPS DB, the image parts
        // and the sound data stay kAbsent, and neither a plan nor kImagesDone is emitted.
        // CheckModel is skipped as well, the decision about the model being part of WriteGpsDb.
        if (!m_input.imagePackage) {
            if (!file.Open(m_input.path, m_input.packageBytes)) {
                return End::kFileOpenFailed;
            }
            L().read = true;
            L().dbLength = static_cast<std::uint32_t>(file.GetLength());
            if (L().dbLength == 0) {
                // An empty file holds no GPS database: nothing to write is no success.
                m_run.SetInvalidDb(DbRefusal::kLength);
                return std::nullopt;
            }
            WriteGpsDb(m_run);
            return std::nullopt;
        }

        // Comes before the file is opened, so with a wrong model and an unreadable file the model
        // is what gets reported.
        if (const auto e = CheckModel(m_input.fileModel, m_input.deviceModel)) {
            return e;
        }
        if (!file.Open(m_input.path, m_input.packageBytes)) {
            return End::kFileOpenFailed;
        }
        // Too short, a section past the end of the file, no part at all: the package
        // does not hold what its header says, and nothing is sent. A GPS DB that runs
        // past the end is the DB step's to refuse, as an invalid GPS DB, when no part
        // would go before it.
        if (file.GetLength() < kMinPackageLength) {
            return End::kFileIncorrect;
        }
        if (const std::optional<NoPackage> no = NoPackageIn(file)) {
            if (!no->gpsDbCut) {
                return End::kFileIncorrect;
            }
            m_dbCut = true;
        }
        // The order matters from here on: ReadHeader fills the spans, SelectImages turns them into
        // part states, and AnyImageToWrite and the image loop read those states.
        if (const auto e = ReadHeader()) {
            return e;
        }
        SelectImages();
        // When each image is absent or skipped and there is no sound data, the run goes on
        // instead: the loop below passes over the images and WriteGpsDb does the refusing. If just
        // one image were due, it would otherwise be written before the package is found to be
        // unusable.
        if (m_dbCut && (L().soundSize != 0 || AnyImageToWrite())) {
            // The GPS DB cannot be written: refused before the parts that go first.
            m_run.SetInvalidDb(DbRefusal::kLength);
            return std::nullopt;
        }

        const std::uint32_t spans[] = {L().uiSpan, L().dspSpan, L().gpsSpan};
        for (int i = 0; i < 3; ++i) {
            // kNotReached is the mark SelectImages left on an image to be written; a skipped one
            // is passed over here.
            if (spans[i] == 0 || Result(kImages[i]).state != PartState::kNotReached) {
                continue;
            }
            if (m_input.dryRun) {
                Result(kImages[i]).state = PartState::kWouldWrite;
                continue;
            }
            // A broken-off write returns no end, since Broke has already set the failed flag that
            // Run looks at. kCompleted means that the "END" exchange was reached, not that it was
            // acknowledged: after a refused "END" the later parts are still written, and the run
            // ends as kFailed.
            switch (WriteImage(m_run, kImages[i])) {
            case WriteResult::kBrokenOff:
                return std::nullopt;
            case WriteResult::kFileIncorrect:
                return End::kFileIncorrect;
            case WriteResult::kCompleted:
                break;
            }
        }

        if (L().soundSize != 0) {
            // The header's size leaves out the 7 trailer bytes; from here on soundSize includes
            // them. ReadHeader adds the 7 itself to find the GPS DB, so this must stay behind it
            // and happen once. With 1024-byte blocks, 10240 bytes of data become 10247, and the
            // unit count takes the 7 off again: 10 blocks.
            const std::uint64_t withTrailer = std::uint64_t{L().soundSize} + 7;
            if (withTrailer > std::numeric_limits<std::uint32_t>::max()) {
                return End::kFileIncorrect;
            }
            L().soundSize = static_cast<std::uint32_t>(withTrailer);
            PartResult& sound = Result(Part::kSound);
            sound.units = (L().soundSize - 7) / package::format::kSoundBlockSize;
            sound.unitBytes = package::format::kSoundBlockSize;
            sound.packageVersion = m_input.fileSoundVersion;
            // Recovery writes it whatever the device has: the version is read only to
            // decide, and for a dry run to show.
            bool writeSound = m_run.Recovery();
            // Without recovery the version is read and a difference decides. In a dry run with
            // recovery it is read for display, and the part still counts as to be written. In a
            // real run with recovery there is no query, and deviceVersion stays empty.
            if (!writeSound || m_input.dryRun) {
                sound.deviceVersion = device::ReadSoundVersion(m_run.Port());
                writeSound = writeSound || sound.deviceVersion != m_input.fileSoundVersion;
            }
            if (!writeSound) {
                sound.state = PartState::kSkipped;
            } else if (m_input.dryRun) {
                sound.state = PartState::kWouldWrite;
            } else {
                switch (WriteSoundData(m_run)) {
                case WriteResult::kBrokenOff:
                    return std::nullopt;
                case WriteResult::kFileIncorrect:
                    return End::kFileIncorrect;
                case WriteResult::kCompleted:
                    break;
                }
            }
        }
        // Sent for each image package that gets this far, also when the sound data is absent or
        // skipped, so a listener can rely on it as the border before the GPS DB.
        m_run.Emit(Step::kImagesDone, Part::kSound);

        // WriteGpsDb must not be called with a length of 0. It returns nothing: a refusal or a
        // break reaches Run through the flags in m_run.
        if (L().dbLength != 0) {
            WriteGpsDb(m_run);
        }
        return std::nullopt;
    }

    // Gives the right answer just between SelectImages and the image loop, while kNotReached still
    // means "chosen to be written".
    bool AnyImageToWrite() {
        for (const Part p : kImages) {
            if (Result(p).state == PartState::kNotReached) {
                return true;
            }
        }
        return false;
    }

    // Lets WhyNoPackage read the open file at offsets of its choosing; empty means that it found
    // no objection. A failed seek is passed on as 0 bytes read, like a read at the end of the
    // file. The position is put back to the start afterwards.
    static std::optional<NoPackage> NoPackageIn(PackageFile& file) {
        const std::optional<NoPackage> none = WhyNoPackage(
            file.GetLength(),
            [&](std::uint64_t offset, std::uint8_t* buf, std::uint32_t n) -> std::uint32_t {
                if (file.Seek(static_cast<std::int64_t>(offset), CFile::begin) < 0) {
                    return 0;
                }
                return file.Read(buf, n);
            });
        file.SeekToBegin();
        return none;
    }

    // The header again, the spans, the GPS DB section, the UI trailer.
    std::optional<End> ReadHeader() {
        PackageFile& file = m_run.File();
        Layout& l = L();
        std::uint8_t header[12] = {};
        file.SeekToBegin();
        file.Read(header, sizeof header); // a file of 27 bytes or more has all of it
        l.read = true;
        // The three size fields first hold the plain image sizes and are turned into spans below.
        // The UI size has 3 bytes because the fourth byte of the header is the sound flag.
        l.uiSpan = package::format::Le24(header);
        const std::uint8_t soundFlag = header[3];
        l.dspSpan = package::format::Le32(header + 4);
        l.gpsSpan = package::format::Le32(header + 8);
        // SpanOf takes the size by value, so one field can be both its input and its output. A
        // size of 0 means no such image and must stay 0, as later steps test the span for
        // presence.
        if ((l.uiSpan != 0 && !SpanOf(l.uiSpan, l.uiSpan)) ||
            (l.dspSpan != 0 && !SpanOf(l.dspSpan, l.dspSpan))) {
            return End::kFileIncorrect;
        }
        l.headerLength = package::format::kHeaderLength;
        l.soundSize = 0;
        // The flag alone is not enough: the sound tag must follow the fixed header. Then the
        // header grows by the length in the fifth byte, which moves the start of the images.
        // Without the tag the package counts as having no sound data, and so it does when the size
        // field cannot be read in full.
        if (soundFlag == 1) {
            std::uint8_t ext[5] = {};
            if (file.Read(ext, 5) == 5 &&
                package::format::TagEquals(ext, package::format::kSoundTag, 4)) {
                l.headerLength = static_cast<std::uint8_t>(l.headerLength + ext[4]);
                std::uint8_t size[4] = {};
                file.Seek(package::format::kSoundSizeOffset, CFile::begin);
                l.soundSize = file.Read(size, 4) == 4 ? package::format::Le32(size) : 0;
            }
        }
        // Only 16 bits of the sound data's block count travel.
        if (l.soundSize / package::format::kSoundBlockSize > 0xFFFF) {
            return End::kFileIncorrect;
        }

        // Stands before the span is computed, so a model without GPS gets kNoGps even when the GPS
        // size would not fit.
        if (l.gpsSpan != 0 && !protocol::models::HasGps(m_input.deviceModel)) {
            return End::kNoGps;
        }
        if (l.gpsSpan != 0 && !SpanOf(l.gpsSpan, l.gpsSpan)) {
            return End::kFileIncorrect;
        }

        // The GPS DB section behind the images and the sound data.
        std::uint64_t dbSection = std::uint64_t{l.headerLength} + l.uiSpan + l.dspSpan + l.gpsSpan;
        // The sum is 64 bits wide, as several 32-bit spans together could wrap. Example: header
        // 17, UI 1024, DSP 512, no GPS image, sound 2048 plus its 7 trailer bytes puts the section
        // at 3608.
        if (l.soundSize != 0) {
            dbSection += std::uint64_t{l.soundSize} + 7;
        }
        l.dbLength = 0;
        std::uint8_t dbHeader[12] = {};
        // A missing section is no error: a failed seek, a short read or another magic leaves
        // dbLength at 0, and the run has no GPS DB step.
        if (file.Seek(static_cast<std::int64_t>(dbSection), CFile::begin) >= 0 &&
            file.Read(dbHeader, sizeof dbHeader) == sizeof dbHeader &&
            package::format::TagEquals(dbHeader, package::format::kGpsDbMagic, 4)) {
            l.dbLength = package::format::Le32(dbHeader + 8);
        }

        if (l.uiSpan != 0) {
            std::uint8_t trailer[7] = {};
            // The trailer is the last 7 bytes of the UI span, 4 of magic and 3 of tag; with a
            // header of 17 and a span of 1024 it starts at 1034. It is checked even if the UI
            // image is skipped later, so a bad one ends the run before any part is sent. The tag
            // is kept for WriteImage.
            file.Seek(std::int64_t{l.headerLength} + l.uiSpan - 7, CFile::begin);
            if (file.Read(trailer, 7) != 7 ||
                !package::format::TagEquals(trailer, package::format::kTrailerMagic, 4)) {
                return End::kFileIncorrect;
            }
            std::copy(trailer + 4, trailer + 7, m_run.m_uiTag.begin());
        }
        file.Seek(l.headerLength, CFile::begin);
        return std::nullopt;
    }

    // Which images differ from the device's, and the plan.
    void SelectImages() {
        const std::string* device[] = {&m_input.deviceUiVersion, &m_input.deviceDspVersion,
                                       &m_input.deviceGpsVersion};
        const std::string* package[] = {&m_input.fileUiVersion, &m_input.fileDspVersion,
                                        &m_input.fileGpsVersion};
        const std::uint32_t spans[] = {L().uiSpan, L().dspSpan, L().gpsSpan};
        // Asked once for the three images, so they follow the same answer; a box changed after
        // this counts from the sound data on.
        const bool recovery = m_run.Recovery();
        Plan plan;
        for (int i = 0; i < 3; ++i) {
            PartResult& r = Result(kImages[i]);
            r.deviceVersion = *device[i];
            r.packageVersion = *package[i];
            // Versions are compared as texts for being different, not for being newer: "1.10" in
            // the device and "1.05" in the package means a write. The last condition can force the
            // UI image alone.
            const bool write = recovery || *device[i] != *package[i] ||
                               (kImages[i] == Part::kUi &&
                                !UiVersionCounts(m_input.deviceModel, m_input.deviceDspVersion,
                                                 m_input.deviceGpsVersion));
            // An absent or skipped image adds 0 blocks, so progress over the sum of the plan can
            // reach its end.
            plan.imageBlocks[i] = write ? spans[i] / kBlock : 0;
            if (spans[i] == 0) {
                continue;
            }
            r.units = spans[i] / kBlock;
            r.unitBytes = kBlock;
            // An image to be written starts as kNotReached. If the run ends before its turn, this
            // is already the right final state, which is why Run corrects just the sound data and
            // the GPS DB.
            r.state = write ? PartState::kNotReached : PartState::kSkipped;
        }
        m_run.EmitPlan(plan);
    }

    // A reference, as in DownloadRun: the caller's input must outlive the run, and its recovery
    // callback is called while the run goes on.
    const DownloadInput& m_input;
    DownloadRun m_run;
    bool m_dbCut = false; // the GPS DB section runs past the end of the file
};

} // namespace

DownloadOutcome RunDownload(const DownloadInput& input, SerialLink& link, DownloadEvents& events,
                            std::stop_token stop) {
    // Every part goes to the device the run began with.
    const FollowedDevice follow(link);
    // The Driver is a temporary that lasts until Run has returned; `follow` is a named local and
    // outlives it, so the device is followed through the whole run.
    return Driver(input, link, events, std::move(stop)).Run();
}

bool UiVersionCounts(std::uint8_t deviceModel, const std::string& deviceDspVersion,
                     const std::string& deviceGpsVersion) {
    // The text "0" stands for a version the device does not have. On a model with GPS, DSP "1.02"
    // and GPS "0" give false, and the UI image is written; on a model without GPS the same pair
    // gives true.
    return deviceDspVersion != "0" &&
           (deviceGpsVersion != "0" || !protocol::models::HasGps(deviceModel));
}

bool DownloadOutcome::NothingToWrite() const {
    // Failed and unreached parts count as something to write, and so does kWouldWrite, which lets
    // a dry run answer whether the device is up to date.
    for (const PartResult& p : parts) {
        if (p.state != PartState::kAbsent && p.state != PartState::kSkipped) {
            return false;
        }
    }
    return true;
}

const char* PartName(Part part) {
    // The last enumerator leaves the switch for the final return, so each path returns a text.
    // There is no default, which lets compilers warn about an enumerator without a case; until it
    // gets one, it would be shown with the final text. The other text functions below are built
    // the same way.
    switch (part) {
    case Part::kUi:
        return "UI image";
    case Part::kDsp:
        return "DSP image";
    case Part::kGps:
        return "GPS image";
    case Part::kSound:
        return "sound data";
    case Part::kGpsDb:
        break;
    }
    return "GPS DB";
}

const char* MessageOf(End end) {
    switch (end) {
    case End::kCompleted:
        return text::kCompleted;
    case End::kFailed:
        return text::kFailed;
    case End::kFileOpenFailed:
        return text::kFileOpenFailed;
    case End::kVersionReadFailed:
        return text::kVersionReadFailed;
    // Both ends show the same text but differ in EndedEarly: the DB mismatch is found in the last
    // step and goes through the normal end step.
    case End::kNotCorrectModel:
    case End::kDbModelMismatch:
        return text::kNotCorrectModel;
    case End::kFileIncorrect:
        return text::kFileIncorrect;
    case End::kNoGps:
        return text::kNoGps;
    case End::kInvalidGpsDb:
        break;
    }
    return text::kInvalidGpsDb;
}

bool EndedEarly(End end) {
    // These are exactly the ends Transfers returns as values; those Run derives from the flags are
    // not early. Early does not mean that nothing was written: a bad trailer in the second image
    // ends the run after the first. A new end returned by Transfers has to be added here, as the
    // default answers false.
    switch (end) {
    case End::kFileOpenFailed:
    case End::kVersionReadFailed:
    case End::kNotCorrectModel:
    case End::kFileIncorrect:
    case End::kNoGps:
        return true;
    default:
        return false;
    }
}

const char* StepName(Step step) {
    switch (step) {
    case Step::kPartStart:
        return "start";
    case Step::kTrailerRead:
        return "trailer";
    case Step::kDataLoaded:
        return "package data";
    case Step::kTagChecked:
        return "trailer tag";
    case Step::kFound:
        return "discovery";
    case Step::kLineOpen:
        return "working line";
    // Sending and being answered share a name here and in the pairs below, so a break at either
    // half is reported as the same exchange.
    case Step::kSynSent:
    case Step::kSynEchoed:
        return "SYN echo";
    case Step::kCommandSent:
        return "write command";
    case Step::kCommandAccepted:
        return "answer to the write command";
    case Step::kReady:
        return "RDY";
    case Step::kControlSent:
    case Step::kControlAgreed:
        return "control word and stamp";
    case Step::kCountSent:
    case Step::kCountAgreed:
        return "count";
    case Step::kReadyByte:
        return "ready byte";
    case Step::kEraseStarted:
    case Step::kEraseBusy:
    case Step::kErased:
        return "erase";
    case Step::kEraseEndSent:
    case Step::kEraseEnded:
        return "end of the erase";
    case Step::kNumberAcked:
        return "block number";
    case Step::kUnitAcked:
    case Step::kUnitRefused:
        return "block";
    case Step::kEndAnswered:
        return "END";
    case Step::kSkipped:
        return "skipped";
    case Step::kImagesDone:
        break;
    }
    return "images done";
}

const char* ReasonName(Reason reason) {
    switch (reason) {
    case Reason::kNone:
        return "none";
    case Reason::kNoDevice:
        return "no device";
    case Reason::kSilent:
        return "silent";
    case Reason::kRefused:
        return "refused";
    case Reason::kWrongAnswer:
        return "wrong answer";
    case Reason::kDeviceLeft:
        return "device left";
    case Reason::kDeviceGone:
        return "device gone";
    case Reason::kTimeLimit:
        return "time limit";
    case Reason::kStopped:
        return "stopped";
    case Reason::kFileChanged:
        return "file changed";
    case Reason::kFileError:
        return "file error";
    case Reason::kBadTrailer:
        return "bad trailer";
    case Reason::kNotNamed:
        break;
    }
    return "tag does not name the image";
}

const char* PartStateName(PartState state) {
    switch (state) {
    case PartState::kAbsent:
        // "skip" and "write" are worded as decisions, which suits the listing of a dry run;
        // "written" is kept for a part whose "END" was acknowledged.
        return "absent";
    case PartState::kSkipped:
        return "skip";
    case PartState::kWouldWrite:
        return "write";
    case PartState::kWritten:
        return "written";
    case PartState::kFailed:
        return "failed";
    case PartState::kNotReached:
        break;
    }
    return "not reached";
}

} // namespace kendral::download
