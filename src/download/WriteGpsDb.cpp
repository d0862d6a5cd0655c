// The GPS database step: the decision, then the DB write with its transfer log.
#include "download/WriteGpsDb.h"

#include "app/ControlIds.h"
#include "download/DownloadTexts.h"
#include "download/TransferLog.h"
#include "package/PackageFormat.h"
#include "package/Scramblers.h"
#include "protocol/Exchange.h"
#include "protocol/ModelTable.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

namespace models = kendral::models;
namespace protocol = kendral::protocol;

constexpr std::uint32_t kPacket = pkgfmt::kDbPacketSize;
constexpr std::uint32_t kTrailer = pkgfmt::kDbTrailerLength;
constexpr protocol::DbWriteTimeouts kTimeouts = protocol::kDbWriteTimeouts;

enum class Decision { Write, Skip, ModelMismatch, InvalidDb };

// Whether the device takes this kind of DB, and whether the stamps decide.
Decision Decide(int deviceModel, std::uint8_t dbKind, bool compare, const std::string& deviceStamp,
                const std::string& fileStamp) {
    switch (models::CheckDbKind(deviceModel, dbKind)) {
    case models::DbVerdict::kModelMismatch:
        return Decision::ModelMismatch;
    case models::DbVerdict::kInvalidDb:
        return Decision::InvalidDb;
    case models::DbVerdict::kWriteWithoutComparing:
        return Decision::Write;
    case models::DbVerdict::kCompareStamps:
        break;
    }
    return compare && deviceStamp == fileStamp ? Decision::Skip : Decision::Write;
}

std::uint64_t DbBodyStart(const CFWUpdateManagerDlg& dlg) {
    if (dlg.m_bImagePackage != 1) {
        return 0;
    }
    return static_cast<std::uint64_t>(dlg.m_headerLength) + dlg.m_uiSize + dlg.m_dspSize +
           dlg.m_gpsSize + dlg.m_soundSize + pkgfmt::kDbHeaderLength;
}

// The DB write proper, from the transfer log to the final "END".
void WriteDb(DownloadRun& run, std::uint64_t bodyStart, std::uint32_t packets) {
    CFWUpdateManagerDlg& dlg = run.Dlg();
    kendral::SerialLink& port = run.Port();
    CFile& file = run.File();
    const std::uint32_t dbLength = dlg.m_dbLength;
    const std::uint8_t kind = dlg.m_dbKind;
    const int upper = static_cast<int>(packets + packets / 512 + 40);

    TransferLog log(dlg.m_bLogEnabled == 1);
    dlg.SetStatusText(dltext::kStatusGpsDb);

    // The trailer: control field (descrambled), stamp, kind tag.
    std::uint8_t trailer[kTrailer] = {};
    file.Seek(static_cast<std::int64_t>(bodyStart + dbLength - kTrailer), CFile::begin);
    if (file.Read(trailer, kTrailer) != kTrailer) {
        run.Fail();
        return;
    }
    DescrambleDbBytes(trailer, 4, kind);
    const std::uint8_t controlWord[2] = {trailer[0], trailer[1]};
    if (controlWord[0] == 0 && controlWord[1] == 0) {
        run.Fail();
        return;
    }
    const std::uint8_t* stamp = trailer + 4;
    if (!pkgfmt::TagEquals(trailer + 8, pkgfmt::kDbKindTags[pkgfmt::kDbKindFile], 4)) {
        run.Fail();
        return;
    }

    file.Seek(static_cast<std::int64_t>(bodyStart), CFile::begin);
    run.SetRange(upper);
    run.SetPos(5);
    std::vector<std::uint8_t> body;
    try {
        body.resize(dbLength);
    } catch (const std::bad_alloc&) {
        run.Fail();
        return;
    }
    // The body as the file was when the download began, or nothing.
    if (file.Read(body.data(), dbLength) != dbLength || !file.Unchanged()) {
        run.Fail();
        return;
    }

    run.HoldPort();
    if (!protocol::DiscoverDevice(port, protocol::kWriteProbeTries)) {
        run.Fail();
        return;
    }
    run.SetPos(10);
    protocol::OpenWorkingLine(port);
    protocol::SendToken(port, protocol::kSyn);
    run.SetPos(17);
    if (!protocol::ReceiveToken(port, kTimeouts.synEcho, protocol::kSyn)) {
        run.Fail();
        return;
    }
    run.SetPos(20);
    port.Purge();
    protocol::SendToken(port, protocol::kDbw);
    run.SetPos(23);
    if (!protocol::ReceiveToken(port, kTimeouts.readyReply, protocol::kRdy)) {
        run.Fail();
        return;
    }
    run.SetPos(25);

    // The control word and the stamp share one failure counter.
    int failures = 0;
    if (!protocol::AgreeValue(port, kTimeouts.valueEcho, {controlWord, 2, true}, failures, [&] {
             run.SetPos(27);
         }).agreed) {
        run.Fail();
        return;
    }
    if (!protocol::AgreeValue(port, kTimeouts.valueEcho, {stamp, 4}, failures).agreed) {
        run.Fail();
        return;
    }
    failures = 0;
    const std::uint8_t count[2] = {static_cast<std::uint8_t>(packets),
                                   static_cast<std::uint8_t>(packets >> 8)};
    // Only 16 bits of the count travel: a larger count is never agreed.
    if (!protocol::AgreeValue(port, kTimeouts.valueEcho, {count, 2, true, packets <= 0xFFFF},
                              failures, [&] { run.SetPos(30); })
             .agreed) {
        run.Fail();
        return;
    }
    run.SetPos(32);

    // The erase: any byte but ACK says the device is still busy, except the probe byte:
    // a device that announces itself has left the dialogue.
    port.Purge();
    protocol::SendToken(port, protocol::kClr);
    run.SetPos(33);
    const std::uint32_t eraseStart = port.Tick();
    int erase = 0;
    for (;;) {
        std::uint8_t b = 0;
        if (run.StopRequested() ||
            static_cast<std::uint32_t>(port.Tick() - eraseStart) >= kTimeouts.eraseTotal ||
            !port.TimedReadByte(kTimeouts.eraseByte, b) || b == protocol::kProbeByte) {
            run.Fail();
            return;
        }
        if (b == protocol::kAck) {
            break;
        }
        ++erase;
        run.SetPos(erase + 33);
    }
    run.SetPos(erase + 35);
    port.Purge();
    protocol::SendToken(port, protocol::kEnd);
    run.SetPos(erase + 37);
    if (!protocol::ReceiveToken(port, kTimeouts.eraseEnd, protocol::kRdy)) {
        run.Fail();
        return;
    }
    run.SetPos(erase + 40);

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
            if (again) {
                run.SetPos(erase + 40 + static_cast<int>(i > 0 ? i - 1 : 0));
            } else {
                log.RetryTimeout();
            }
        };
        switch (
            protocol::SendUntilAck(port, kTimeouts.packetAck, failures,
                                   {sendPacket, refused, [&run] { return run.StopRequested(); }})) {
        case protocol::AckResult::kAcked:
            run.SetPos(erase + 40 + static_cast<int>(i));
            continue;
        case protocol::AckResult::kNoAnswer:
            log.NoResponse(static_cast<int>(i));
            break;
        case protocol::AckResult::kRefused:
        case protocol::AckResult::kStopped:
            break;
        }
        run.Fail();
        return;
    }

    port.Purge();
    protocol::SendToken(port, protocol::kEnd);
    std::uint8_t b = 0;
    if (!port.TimedReadByte(kTimeouts.endAck, b)) {
        run.RecordEnd(false);
        log.NoResponseAfterEnd();
    } else if (b != protocol::kAck) {
        run.RecordEnd(false);
        log.NakAfterEnd(b);
    } else {
        run.RecordEnd(true);
    }
    run.SetPos(static_cast<int>(packets + packets / 512 + 50));
}

} // namespace

void WriteGpsDb(DownloadRun& run) {
    CFWUpdateManagerDlg& dlg = run.Dlg();
    const std::uint32_t dbLength = dlg.m_dbLength;
    const std::uint64_t bodyStart = DbBodyStart(dlg);

    // A body that holds no whole packet before its trailer, or one that runs past the
    // end of the file, is refused before any traffic: writing it would erase the
    // device's database and put nothing in its place.
    if (dbLength < kTrailer || bodyStart + dbLength > run.File().GetLength()) {
        run.SetInvalidDb();
        return;
    }
    const std::uint32_t packets = (dbLength - kTrailer) / kPacket;
    if (packets == 0) {
        run.SetInvalidDb();
        return;
    }

    run.Port().Pause(kTimeouts.pauseBefore);
    const int model = dlg.m_deviceModel.load();
    if (model == models::kNotRead) {
        run.SetModelMismatch();
        return;
    }
    run.HoldPort();
    const std::string deviceStamp = dlg.ReadDeviceDbStamp();
    const bool compare = !run.Window().GetCheck(ctl::kRecoveryMode);
    switch (Decide(model, dlg.m_dbKind, compare, deviceStamp, dlg.m_fileDbVersion)) {
    case Decision::ModelMismatch:
        run.SetModelMismatch();
        return;
    case Decision::InvalidDb:
        run.SetInvalidDb();
        return;
    case Decision::Skip:
        run.SetPos(static_cast<int>(packets + packets / 512 + 50));
        return;
    case Decision::Write:
        WriteDb(run, bodyStart, packets);
        return;
    }
}
