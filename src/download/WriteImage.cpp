// The image write of the UI, DSP and GPS images: write command, "RDY", the block
// count, then numbered blocks of 512 bytes with their checksums, and "END".
#include "download/DownloadRun.h"
#include "download/WireSteps.h"
#include "package/PackageFormat.h"
#include "protocol/Exchange.h"

#include <algorithm>
#include <new>
#include <vector>

using kendral::platform::CFile;

namespace kendral::download {

namespace {

constexpr std::uint32_t kBlock = package::format::kBlockSize;
constexpr protocol::WriteTimeouts kTimeouts = protocol::kImageWriteTimeouts;

std::uint64_t ImageStart(const Layout& layout, Part part) {
    std::uint64_t start = layout.headerLength;
    if (part == Part::kDsp || part == Part::kGps) {
        start += layout.uiSpan;
    }
    if (part == Part::kGps) {
        start += layout.dspSpan;
    }
    return start;
}

std::uint32_t ImageSpan(const Layout& layout, Part part) {
    switch (part) {
    case Part::kUi:
        return layout.uiSpan;
    case Part::kDsp:
        return layout.dspSpan;
    default:
        return layout.gpsSpan;
    }
}

const char* ExpectedTag(Part part) {
    switch (part) {
    case Part::kUi:
        return package::format::kUiTag;
    case Part::kDsp:
        return package::format::kDspTag;
    default:
        return package::format::kGpsTag;
    }
}

// The write command and its acknowledgement (NAK for a wrong answer).
Reply SendWriteCommand(SerialLink& port, Part part) {
    if (part == Part::kUi) {
        protocol::SendToken(port, protocol::kUws);
    } else if (part == Part::kDsp) {
        protocol::SendToken(port, protocol::kDsw);
    } else {
        protocol::SendToken(port, protocol::kFsw);
        protocol::SendToken(port, protocol::kDsw);
    }
    protocol::Token reply;
    const int got = protocol::ReceiveReplyBytes(port, kTimeouts.answer, reply);
    if (got == 0) {
        return {Reason::kSilent, {}};
    }
    const bool accepted = part == Part::kUi ? reply == protocol::kReo
                          : part == Part::kDsp
                              ? reply == protocol::kM0a
                              : (reply == protocol::kM0a || reply == protocol::kM0aAlt);
    port.WriteByte(accepted ? protocol::kAck : protocol::kNak);
    return accepted ? Reply{} : Reply{Reason::kWrongAnswer, {reply.begin(), reply.begin() + got}};
}

} // namespace

WriteResult WriteImage(DownloadRun& run, Part part) {
    SerialLink& port = run.Port();
    PackageFile& file = run.File();
    const Layout& layout = run.PackageLayout();

    const std::uint32_t span = ImageSpan(layout, part);
    const std::uint32_t blocks = span / kBlock;
    const bool ui = part == Part::kUi;
    run.PartStart(part, blocks, kBlock);

    // DSP and GPS: the trailer's magic and tag first (the UI tag was read with the
    // header).
    std::array<std::uint8_t, 3> tag = run.m_uiTag;
    const std::uint64_t start = ImageStart(layout, part);
    if (!file.Unchanged()) {
        return run.Broke(part, Step::kTrailerRead, Reason::kFileChanged);
    }
    if (!ui) {
        std::uint8_t trailer[7] = {};
        const bool placed =
            file.Seek(static_cast<std::int64_t>(start + span) - 7, CFile::begin) >= 0;
        if (!placed || file.Read(trailer, 7) != 7 ||
            !package::format::TagEquals(trailer, package::format::kTrailerMagic, 4)) {
            run.Fail(part);
            return WriteResult::kFileIncorrect;
        }
        std::copy(trailer + 4, trailer + 7, tag.begin());
    }
    // The blocks into memory before the dialogue: no file access delays them on the
    // line, and the device gets the package's bytes as they were when the download
    // began, or nothing (a file changed meanwhile breaks the write off). Blocks past
    // the end of the file are blanks.
    const PackageFile::Span image = file.Bytes(start, std::size_t{blocks} * kBlock, ' ');
    if (!image) {
        return run.Broke(part, Step::kDataLoaded,
                         file.Unchanged() ? Reason::kFileError : Reason::kFileChanged);
    }

    if (!OpenWrite(run, part, kTimeouts.synEcho)) {
        return WriteResult::kBrokenOff;
    }

    // An image whose tag does not name it is not announced: the GPS image too.
    if (!package::format::TagEquals(tag.data(), ExpectedTag(part), 3)) {
        return run.Broke(part, Step::kCommandSent, Reason::kNotNamed);
    }
    if (const Reply r = SendWriteCommand(port, part); !r) {
        return run.Broke(part, Step::kCommandAccepted, r.reason, 0, r.answer);
    }
    run.Emit(Step::kCommandAccepted, part);

    if (const Reply r = ExpectToken(port, kTimeouts.readyReply, protocol::kRdy); !r) {
        return run.Broke(part, Step::kReady, r.reason, 0, r.answer);
    }

    // The block count: 00 00 and the count's low 16 bits, echoed exactly. A count above
    // 16 bits cannot travel and is never agreed.
    const std::uint8_t count[4] = {0, 0, static_cast<std::uint8_t>(blocks),
                                   static_cast<std::uint8_t>(blocks >> 8)};
    int failures = 0;
    const protocol::Agreement agreed =
        protocol::AgreeValue(port, kTimeouts.countEcho, {count, 4, false, blocks <= 0xFFFF},
                             failures, [&] { run.Emit(Step::kCountSent, part); });
    if (!agreed.agreed) {
        return run.Broke(part, Step::kCountAgreed,
                         agreed.silent ? Reason::kSilent : Reason::kRefused, 0, agreed.echo);
    }
    run.Emit(Step::kCountAgreed, part);
    if (const Reply r = ReadyByte(port, kTimeouts.readyByte, agreed.sends > 1); !r) {
        return run.Broke(part, Step::kReadyByte, r.reason, 0, r.answer);
    }
    port.Purge();

    // Each block: its number until acknowledged, then its bytes and checksum until
    // acknowledged; one failure counter for both, back to 0 on each ACK.
    int failuresOfBlock = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const std::uint8_t number[2] = {static_cast<std::uint8_t>(i),
                                        static_cast<std::uint8_t>(i >> 8)};
        const auto sendNumber = [&] {
            port.WriteByte(number[0]);
            port.WriteByte(number[1]);
        };
        if (const Reply r =
                SendUntilAcked(run, part, i, kTimeouts.numberAck, failuresOfBlock, sendNumber);
            !r) {
            return run.Broke(part, Step::kNumberAcked, r.reason, i, r.answer);
        }
        const std::uint8_t* data = image.data() + static_cast<std::size_t>(i) * kBlock;
        const auto sendBlock = [&] { protocol::SendBlockWithChecksum(port, data, kBlock); };
        if (const Reply r =
                SendUntilAcked(run, part, i, kTimeouts.blockAck, failuresOfBlock, sendBlock);
            !r) {
            return run.Broke(part, Step::kUnitAcked, r.reason, i, r.answer);
        }
        run.UnitAcked(part, i);
    }

    port.Purge();
    protocol::SendToken(port, protocol::kEnd);
    RecordEndAnswer(run, part, kTimeouts.endAck);
    port.Close();
    return WriteResult::kCompleted;
}

} // namespace kendral::download
