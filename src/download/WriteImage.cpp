// The image write of the UI, DSP and GPS images: write command, "RDY", the block
// count, then numbered blocks of 512 bytes with their checksums, and "END".
#include "download/WriteImage.h"

#include "device/CommandExchange.h"
#include "download/TransferSteps.h"
#include "download/WriteSoundData.h"
#include "package/PackageFormat.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

using exchange::kAck;
using exchange::kNak;
using exchange::MakeToken;

constexpr std::uint32_t kBlock = 512;

constexpr std::uint32_t kSynEchoMs = 100;
constexpr std::uint32_t kAnswerMs = 100;
constexpr std::uint32_t kReadyReplyMs = 300;
constexpr std::uint32_t kCountEchoMs = 100;
constexpr std::uint32_t kReadyByteMs = 100;
constexpr std::uint32_t kBlockNumberAckMs = 100;
constexpr std::uint32_t kDataAckMs = 1000;
constexpr std::uint32_t kEndAckMs = 100;

constexpr exchange::Token kUws = MakeToken("UWS");
constexpr exchange::Token kReo = MakeToken("REO");
constexpr exchange::Token kDsw = MakeToken("DSW");
constexpr exchange::Token kFsw = MakeToken("FSW");
constexpr exchange::Token kM0a = MakeToken("M0A");
constexpr exchange::Token kM0At = {0x4D, 0x30, 0x40}; // the GPS image's second answer
constexpr exchange::Token kRdy = MakeToken("RDY");

std::uint64_t ImageStart(CFWUpdateManagerDlg& dlg, DownloadPart part) {
    std::uint64_t start = dlg.m_headerLength;
    if (part == DownloadPart::Dsp || part == DownloadPart::Gps) {
        start += dlg.m_uiSize;
    }
    if (part == DownloadPart::Gps) {
        start += dlg.m_dspSize;
    }
    return start;
}

std::uint32_t ImageSpan(CFWUpdateManagerDlg& dlg, DownloadPart part) {
    switch (part) {
    case DownloadPart::Ui:
        return dlg.m_uiSize;
    case DownloadPart::Dsp:
        return dlg.m_dspSize;
    default:
        return dlg.m_gpsSize;
    }
}

const char* ExpectedTag(DownloadPart part) {
    switch (part) {
    case DownloadPart::Ui:
        return pkgfmt::kUiTag;
    case DownloadPart::Dsp:
        return pkgfmt::kDspTag;
    default:
        return pkgfmt::kGpsTag;
    }
}

// Progress positions of the handshake: a fraction of the image's share, after the
// blocks of the images written before.
struct Positions {
    int base;
    int share;
    int a;
};

// The write command and its acknowledgement. False: broken off (NAK was sent for a
// wrong answer).
bool SendWriteCommand(kendral::SerialLink& port, DownloadPart part) {
    if (part == DownloadPart::Ui) {
        exchange::SendToken(port, kUws);
    } else if (part == DownloadPart::Dsp) {
        exchange::SendToken(port, kDsw);
    } else {
        exchange::SendToken(port, kFsw);
        exchange::SendToken(port, kDsw);
    }
    exchange::Token reply;
    reply.fill(' '); // a short answer never matches
    if (!port.TimedReadBlock(kAnswerMs, reply.data(), static_cast<int>(reply.size()))) {
        return false;
    }
    const bool accepted = part == DownloadPart::Ui    ? reply == kReo
                          : part == DownloadPart::Dsp ? reply == kM0a
                                                      : (reply == kM0a || reply == kM0At);
    port.WriteByte(accepted ? kAck : kNak);
    return accepted;
}

// Agrees on the block count: 00 00 and the count's low 16 bits, echoed exactly. A
// count above 16 bits cannot travel and is never agreed.
transfer::Agreement AgreeBlockCount(DownloadRun& run, const Positions& p, DownloadPart part,
                                    std::uint32_t blocks) {
    const std::uint8_t count[4] = {0, 0, static_cast<std::uint8_t>(blocks),
                                   static_cast<std::uint8_t>(blocks >> 8)};
    int failures = 0;
    return transfer::AgreeValue(
        run.Port(), kCountEchoMs, {count, 4, false, blocks <= 0xFFFF}, failures,
        [&] { run.SetPos(part == DownloadPart::Ui ? 7 * p.a : p.base + 4 * p.a); });
}

// Sends the block number until the device acknowledges it.
bool SendBlockNumber(kendral::SerialLink& port, std::uint32_t index, int& failures) {
    for (;;) {
        port.Purge(); // nothing that came before is the answer to this number
        port.WriteByte(static_cast<std::uint8_t>(index));
        port.WriteByte(static_cast<std::uint8_t>(index >> 8));
        std::uint8_t b = 0;
        if (!port.TimedReadByte(kBlockNumberAckMs, b)) {
            return false;
        }
        if (b == kAck) {
            failures = 0;
            return true;
        }
        if (++failures >= transfer::kMaxTries) {
            return false;
        }
    }
}

// Sends the block and its checksum until the device acknowledges them.
bool SendDataBlock(kendral::SerialLink& port, const std::uint8_t* block, int& failures) {
    const std::uint8_t checksum = transfer::XorChecksum(block, kBlock);
    for (;;) {
        port.Purge();
        transfer::SendBlockWithChecksum(port, block, kBlock, checksum);
        std::uint8_t b = 0;
        if (!port.TimedReadByte(kDataAckMs, b)) {
            return false;
        }
        if (b == kAck) {
            failures = 0;
            return true;
        }
        if (++failures >= transfer::kMaxTries) {
            return false;
        }
    }
}

WriteResult WriteBlockImage(DownloadRun& run, DownloadPart part) {
    CFWUpdateManagerDlg& dlg = run.Dlg();
    kendral::SerialLink& port = run.Port();
    CFile& file = run.File();

    const std::uint32_t span = ImageSpan(dlg, part);
    const std::uint32_t blocks = span / kBlock;
    const int share = run.Share(part);
    const Positions p{part == DownloadPart::Ui ? 0 : run.ProgressBase(part), share,
                      part == DownloadPart::Ui ? share / 8 : share / 5};
    const bool ui = part == DownloadPart::Ui;

    // DSP and GPS: the trailer's magic and tag first (the UI tag was read with the
    // header).
    std::array<std::uint8_t, 3> tag = run.m_uiTag;
    const std::uint64_t start = ImageStart(dlg, part);
    if (!file.Unchanged()) {
        return WriteResult::BrokenOff; // the package is not the one the download began with
    }
    if (!ui) {
        std::uint8_t trailer[7] = {};
        const bool placed =
            file.Seek(static_cast<std::int64_t>(start + span) - 7, CFile::begin) >= 0;
        if (!placed || file.Read(trailer, 7) != 7 ||
            !pkgfmt::TagEquals(trailer, pkgfmt::kTrailerMagic, 4)) {
            return WriteResult::FileIncorrect;
        }
        std::copy(trailer + 4, trailer + 7, tag.begin());
    }
    // The blocks into memory before the dialogue: no file access delays them on the
    // line, and the device gets the package's bytes as they were when the download
    // began, or nothing (a file changed meanwhile breaks the write off). Blocks past
    // the end of the file are blanks.
    std::vector<std::uint8_t> image;
    try {
        image.resize(static_cast<std::size_t>(blocks) * kBlock);
    } catch (const std::bad_alloc&) {
        return WriteResult::BrokenOff;
    }
    if (!file.ReadWholeAt(start, image.data(), image.size(), ' ')) {
        return WriteResult::BrokenOff;
    }

    run.HoldPort();
    if (!exchange::DiscoverDevice(port, 3)) {
        return WriteResult::BrokenOff;
    }
    if (ui) {
        run.SetPos(2 * p.a);
    }
    exchange::OpenWorkingLine(port);
    if (!ui) {
        run.SetPos(p.base);
    }

    exchange::SendToken(port, exchange::kSyn);
    run.SetPos(ui ? 3 * p.a : p.base + p.a);
    if (!exchange::ReceiveToken(port, kSynEchoMs, exchange::kSyn)) {
        return WriteResult::BrokenOff;
    }
    run.SetPos(ui ? 4 * p.a : p.base + 2 * p.a);
    port.Purge();

    // An image whose tag does not name it is not announced: the GPS image too.
    if (!pkgfmt::TagEquals(tag.data(), ExpectedTag(part), 3)) {
        return WriteResult::BrokenOff;
    }
    if (!SendWriteCommand(port, part)) {
        return WriteResult::BrokenOff;
    }
    if (ui) {
        run.SetPos(5 * p.a);
        run.SetPos(6 * p.a);
    } else {
        run.SetPos(p.base + 3 * p.a);
    }

    if (!exchange::ReceiveToken(port, kReadyReplyMs, kRdy)) {
        return WriteResult::BrokenOff;
    }
    const transfer::Agreement count = AgreeBlockCount(run, p, part, blocks);
    if (!count.agreed) {
        return WriteResult::BrokenOff;
    }
    run.SetPos(p.base + p.share);

    if (!transfer::ReceiveReadyByte(port, kReadyByteMs, count.sends > 1)) {
        return WriteResult::BrokenOff;
    }
    port.Purge();

    int failures = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        if (run.StopRequested()) {
            return WriteResult::BrokenOff;
        }
        if (!SendBlockNumber(port, i, failures)) {
            return WriteResult::BrokenOff;
        }
        const std::uint8_t* data = image.data() + static_cast<std::size_t>(i) * kBlock;
        if (!SendDataBlock(port, data, failures)) {
            return WriteResult::BrokenOff;
        }
        run.SetPos(p.base + p.share + static_cast<int>(i));
    }

    port.Purge();
    exchange::SendToken(port, exchange::kEnd);
    run.RecordEnd(exchange::ReceiveAck(port, kEndAckMs));
    port.Close();
    return WriteResult::Completed;
}

} // namespace

WriteResult WriteImage(DownloadRun& run, DownloadPart part) {
    if (part == DownloadPart::Sound) {
        return WriteSoundData(run);
    }
    return WriteBlockImage(run, part);
}
