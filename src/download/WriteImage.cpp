// The image write of the UI, DSP and GPS images: write command, "RDY", the block
// count, then numbered blocks of 512 bytes with their checksums, and "END".
#include "download/WriteImage.h"

#include "download/WriteSoundData.h"
#include "package/PackageFormat.h"
#include "protocol/Exchange.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

namespace protocol = kendral::protocol;

constexpr std::uint32_t kBlock = pkgfmt::kBlockSize;
constexpr protocol::WriteTimeouts kTimeouts = protocol::kImageWriteTimeouts;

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
        protocol::SendToken(port, protocol::kUws);
    } else if (part == DownloadPart::Dsp) {
        protocol::SendToken(port, protocol::kDsw);
    } else {
        protocol::SendToken(port, protocol::kFsw);
        protocol::SendToken(port, protocol::kDsw);
    }
    protocol::Token reply;
    if (!protocol::ReceiveReply(port, kTimeouts.answer, reply)) {
        return false;
    }
    const bool accepted = part == DownloadPart::Ui ? reply == protocol::kReo
                          : part == DownloadPart::Dsp
                              ? reply == protocol::kM0a
                              : (reply == protocol::kM0a || reply == protocol::kM0aAlt);
    port.WriteByte(accepted ? protocol::kAck : protocol::kNak);
    return accepted;
}

// Agrees on the block count: 00 00 and the count's low 16 bits, echoed exactly. A
// count above 16 bits cannot travel and is never agreed.
protocol::Agreement AgreeBlockCount(DownloadRun& run, const Positions& p, DownloadPart part,
                                    std::uint32_t blocks) {
    const std::uint8_t count[4] = {0, 0, static_cast<std::uint8_t>(blocks),
                                   static_cast<std::uint8_t>(blocks >> 8)};
    int failures = 0;
    return protocol::AgreeValue(
        run.Port(), kTimeouts.countEcho, {count, 4, false, blocks <= 0xFFFF}, failures,
        [&] { run.SetPos(part == DownloadPart::Ui ? 7 * p.a : p.base + 4 * p.a); });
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
    if (!protocol::DiscoverDevice(port, protocol::kWriteProbeTries)) {
        return WriteResult::BrokenOff;
    }
    if (ui) {
        run.SetPos(2 * p.a);
    }
    protocol::OpenWorkingLine(port);
    if (!ui) {
        run.SetPos(p.base);
    }

    protocol::SendToken(port, protocol::kSyn);
    run.SetPos(ui ? 3 * p.a : p.base + p.a);
    if (!protocol::ReceiveToken(port, kTimeouts.synEcho, protocol::kSyn)) {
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

    if (!protocol::ReceiveToken(port, kTimeouts.readyReply, protocol::kRdy)) {
        return WriteResult::BrokenOff;
    }
    const protocol::Agreement count = AgreeBlockCount(run, p, part, blocks);
    if (!count.agreed) {
        return WriteResult::BrokenOff;
    }
    run.SetPos(p.base + p.share);

    if (!protocol::ReceiveReadyByte(port, kTimeouts.readyByte, count.sends > 1)) {
        return WriteResult::BrokenOff;
    }
    port.Purge();

    // Each block: its number until acknowledged, then its bytes and checksum until
    // acknowledged; one failure counter for both, back to 0 on each ACK.
    int failures = 0;
    const auto stopped = [&run] { return run.StopRequested(); };
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const std::uint8_t number[2] = {static_cast<std::uint8_t>(i),
                                        static_cast<std::uint8_t>(i >> 8)};
        const auto sendNumber = [&] {
            port.WriteByte(number[0]);
            port.WriteByte(number[1]);
        };
        if (protocol::SendUntilAck(port, kTimeouts.numberAck, failures,
                                   {sendNumber, {}, stopped}) != protocol::AckResult::kAcked) {
            return WriteResult::BrokenOff;
        }
        const std::uint8_t* data = image.data() + static_cast<std::size_t>(i) * kBlock;
        const auto sendBlock = [&] { protocol::SendBlockWithChecksum(port, data, kBlock); };
        if (protocol::SendUntilAck(port, kTimeouts.blockAck, failures, {sendBlock, {}, stopped}) !=
            protocol::AckResult::kAcked) {
            return WriteResult::BrokenOff;
        }
        run.SetPos(p.base + p.share + static_cast<int>(i));
    }

    port.Purge();
    protocol::SendToken(port, protocol::kEnd);
    run.RecordEnd(protocol::ReceiveAck(port, kTimeouts.endAck));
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
