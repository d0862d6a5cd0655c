// The GPS database step: the decision, then the DB write with its transfer log.
#include "device/DeviceQueries.h"
#include "download/DownloadRun.h"
#include "download/TransferLog.h"
#include "download/WireSteps.h"
#include "package/PackageFormat.h"
#include "package/Scramblers.h"
#include "protocol/Exchange.h"
#include "protocol/ModelTable.h"

#include <algorithm>
#include <new>
#include <vector>

using kendral::platform::CFile;

namespace kendral::download {

namespace {

constexpr std::uint32_t kPacket = package::format::kDbPacketSize;
constexpr std::uint32_t kTrailer = package::format::kDbTrailerLength;
constexpr protocol::DbWriteTimeouts kTimeouts = protocol::kDbWriteTimeouts;
constexpr Part kPart = Part::kGpsDb;

enum class Decision { Write, Skip, ModelMismatch, InvalidDb };

// Whether the device takes this kind of DB, and whether the stamps decide.
Decision Decide(int deviceModel, std::uint8_t dbKind, bool compare, const std::string& deviceStamp,
                const std::string& fileStamp) {
    switch (protocol::models::CheckDbKind(deviceModel, dbKind)) {
    case protocol::models::DbVerdict::kModelMismatch:
        return Decision::ModelMismatch;
    case protocol::models::DbVerdict::kInvalidDb:
        return Decision::InvalidDb;
    case protocol::models::DbVerdict::kWriteWithoutComparing:
        return Decision::Write;
    case protocol::models::DbVerdict::kCompareStamps:
        break;
    }
    return compare && deviceStamp == fileStamp ? Decision::Skip : Decision::Write;
}

std::uint64_t DbBodyStart(DownloadRun& run) {
    if (!run.Input().imagePackage) {
        return 0;
    }
    const Layout& l = run.PackageLayout();
    return static_cast<std::uint64_t>(l.headerLength) + l.uiSpan + l.dspSpan + l.gpsSpan +
           l.soundSize + package::format::kDbHeaderLength;
}

// The DB write proper, from the transfer log to the final "END".
void WriteDb(DownloadRun& run, std::uint64_t bodyStart, std::uint32_t packets) {
    SerialLink& port = run.Port();
    PackageFile& file = run.File();
    const std::uint32_t dbLength = run.PackageLayout().dbLength;
    const std::uint8_t kind = run.Input().dbKind;

    TransferLog log(run.Input().log, run.Input().logPath);
    run.PartStart(kPart, packets, kPacket);

    // The trailer: control field (descrambled), stamp, kind tag.
    std::uint8_t trailer[kTrailer] = {};
    file.Seek(static_cast<std::int64_t>(bodyStart + dbLength - kTrailer), CFile::begin);
    if (file.Read(trailer, kTrailer) != kTrailer) {
        run.Broke(kPart, Step::kTrailerRead, Reason::kFileError);
        return;
    }
    DescrambleDbBytes(trailer, 4, kind);
    const std::uint8_t controlWord[2] = {trailer[0], trailer[1]};
    if (controlWord[0] == 0 && controlWord[1] == 0) {
        run.Broke(kPart, Step::kTrailerRead, Reason::kBadTrailer);
        return;
    }
    const std::uint8_t* stamp = trailer + 4;
    if (!package::format::TagEquals(
            trailer + 8, package::format::kDbKindTags[package::format::kDbKindFile], 4)) {
        run.Broke(kPart, Step::kTrailerRead, Reason::kBadTrailer);
        return;
    }

    run.Emit(Step::kTrailerRead, kPart);
    // The body as the file was when the download began, or nothing.
    const PackageFile::Span body = file.Bytes(bodyStart, dbLength, 0);
    if (!body) {
        run.Broke(kPart, Step::kDataLoaded,
                  file.Unchanged() ? Reason::kFileError : Reason::kFileChanged);
        return;
    }

    if (!OpenWrite(run, kPart, kTimeouts.synEcho)) {
        return;
    }
    protocol::SendToken(port, protocol::kDbw);
    run.Emit(Step::kCommandSent, kPart);
    if (const Reply r = ExpectToken(port, kTimeouts.readyReply, protocol::kRdy); !r) {
        run.Broke(kPart, Step::kReady, r.reason, 0, r.answer);
        return;
    }
    run.Emit(Step::kReady, kPart);

    // The control word and the stamp share one failure counter.
    int failures = 0;
    const auto notAgreed = [&](const protocol::Agreement& a, Step step) {
        run.Broke(kPart, step, a.silent ? Reason::kSilent : Reason::kRefused, 0, a.echo);
    };
    if (const auto a = protocol::AgreeValue(port, kTimeouts.valueEcho, {controlWord, 2, true},
                                            failures, [&] { run.Emit(Step::kControlSent, kPart); });
        !a.agreed) {
        notAgreed(a, Step::kControlAgreed);
        return;
    }
    if (const auto a = protocol::AgreeValue(port, kTimeouts.valueEcho, {stamp, 4}, failures);
        !a.agreed) {
        notAgreed(a, Step::kControlAgreed);
        return;
    }
    failures = 0;
    const std::uint8_t count[2] = {static_cast<std::uint8_t>(packets),
                                   static_cast<std::uint8_t>(packets >> 8)};
    // Only 16 bits of the count travel: a larger count is never agreed.
    if (const auto a =
            protocol::AgreeValue(port, kTimeouts.valueEcho, {count, 2, true, packets <= 0xFFFF},
                                 failures, [&] { run.Emit(Step::kCountSent, kPart); });
        !a.agreed) {
        notAgreed(a, Step::kCountAgreed);
        return;
    }
    run.Emit(Step::kCountAgreed, kPart);

    // The erase: any byte but ACK says the device is still busy, except the probe byte:
    // a device that announces itself has left the dialogue.
    port.Purge();
    protocol::SendToken(port, protocol::kClr);
    run.Emit(Step::kEraseStarted, kPart);
    const std::uint32_t eraseStart = port.Tick();
    std::uint32_t erase = 0;
    for (;;) {
        std::uint8_t b = 0;
        Reason reason = Reason::kNone;
        if (run.StopRequested()) {
            reason = Reason::kStopped;
        } else if (static_cast<std::uint32_t>(port.Tick() - eraseStart) >= kTimeouts.eraseTotal) {
            reason = Reason::kTimeLimit;
        } else if (!port.TimedReadByte(kTimeouts.eraseByte, b)) {
            reason = Reason::kSilent;
        } else if (b == protocol::kProbeByte) {
            reason = Reason::kDeviceLeft;
        }
        if (reason != Reason::kNone) {
            run.Broke(kPart, Step::kErased, reason, erase,
                      reason == Reason::kDeviceLeft ? std::vector<std::uint8_t>{b}
                                                    : std::vector<std::uint8_t>{});
            return;
        }
        if (b == protocol::kAck) {
            break;
        }
        ++erase;
        run.Emit(Step::kEraseBusy, kPart, erase);
    }
    run.Emit(Step::kErased, kPart, erase);
    port.Purge();
    protocol::SendToken(port, protocol::kEnd);
    run.Emit(Step::kEraseEndSent, kPart, erase);
    if (const Reply r = ExpectToken(port, kTimeouts.eraseEnd, protocol::kRdy); !r) {
        run.Broke(kPart, Step::kEraseEnded, r.reason, 0, r.answer);
        return;
    }
    run.Emit(Step::kEraseEnded, kPart, erase);

    port.Purge();
    failures = 0;
    log.StartDbWriting();
    std::uint8_t packet[kPacket];
    for (std::uint32_t i = 0; i < packets; ++i) {
        // Each attempt descrambles the packet afresh from the body as read.
        const auto sendPacket = [&] {
            std::copy_n(body.data() + static_cast<std::size_t>(i) * kPacket, kPacket, packet);
            DescrambleDbBytes(packet, kPacket, kind);
            protocol::SendBlockWithChecksum(port, packet, kPacket);
        };
        const auto refused = [&](std::uint8_t b, bool again) {
            log.NakOrOther(b, static_cast<int>(i));
            if (!again) {
                log.RetryTimeout();
            }
        };
        const Reply r =
            SendUntilAcked(run, kPart, i, kTimeouts.packetAck, failures, sendPacket, refused);
        if (r) {
            run.UnitAcked(kPart, i);
            continue;
        }
        if (r.reason == Reason::kSilent) {
            log.NoResponse(static_cast<int>(i));
        }
        run.Broke(kPart, Step::kUnitAcked, r.reason, i, r.answer);
        return;
    }

    port.Purge();
    protocol::SendToken(port, protocol::kEnd);
    const Reply end = RecordEndAnswer(run, kPart, kTimeouts.endAck);
    if (end.reason == Reason::kSilent) {
        log.NoResponseAfterEnd();
    } else if (!end) {
        log.NakAfterEnd(end.answer.empty() ? 0 : end.answer.front());
    }
}

} // namespace

void WriteGpsDb(DownloadRun& run) {
    const DownloadInput& input = run.Input();
    const std::uint32_t dbLength = run.PackageLayout().dbLength;
    const std::uint64_t bodyStart = DbBodyStart(run);
    PartResult& result = run.Outcome().Of(kPart);
    result.packageVersion = input.fileDbVersion;

    run.Port().Pause(kTimeouts.pauseBefore);
    const int model = input.deviceModel;
    if (model == protocol::models::kNotRead) {
        run.SetModelMismatch();
        return;
    }
    // A body that holds no whole packet before its trailer, or one that runs past the
    // end of the file, is refused before any traffic: writing it would erase the
    // device's database and put nothing in its place. The refusal says what the model
    // and the kind say first: a device that does not take this kind of DB is told so.
    if (dbLength < kTrailer || bodyStart + dbLength > run.File().GetLength() ||
        (dbLength - kTrailer) / kPacket == 0) {
        if (protocol::models::CheckDbKind(model, input.dbKind) ==
            protocol::models::DbVerdict::kModelMismatch) {
            run.SetModelMismatch();
        } else {
            run.SetInvalidDb(DbRefusal::kLength);
        }
        return;
    }
    const std::uint32_t packets = (dbLength - kTrailer) / kPacket;
    result.units = packets;
    result.unitBytes = kPacket;

    const std::string deviceStamp = device::ReadDbStamp(run.Port());
    result.deviceVersion = deviceStamp;
    // "Recovery Mode" as it is now, after the images and the sound data.
    switch (Decide(model, input.dbKind, !run.Recovery(), deviceStamp, input.fileDbVersion)) {
    case Decision::ModelMismatch:
        run.SetModelMismatch();
        return;
    case Decision::InvalidDb:
        run.SetInvalidDb(DbRefusal::kKind);
        return;
    case Decision::Skip: {
        result.state = PartState::kSkipped;
        Event e;
        e.step = Step::kSkipped;
        e.part = kPart;
        e.units = packets;
        run.Emit(e);
        return;
    }
    case Decision::Write:
        if (input.dryRun) {
            result.state = PartState::kWouldWrite;
            return;
        }
        WriteDb(run, bodyStart, packets);
        return;
    }
}

} // namespace kendral::download
