// The sound data write: "VWU" answered by "SYN", "SYN" answered by "RDY", a 16-bit
// block count, then blocks of 1024 descrambled bytes with their checksums, and "END".
#include "download/DownloadRun.h"
#include "download/WireSteps.h"
#include "package/PackageFormat.h"
#include "package/Scramblers.h"
#include "protocol/Exchange.h"

#include <array>
#include <new>
#include <vector>

using kendral::platform::CFile;

namespace kendral::download {

namespace {

constexpr std::uint32_t kBlock = package::format::kSoundBlockSize;
constexpr protocol::WriteTimeouts kTimeouts = protocol::kSoundWriteTimeouts;
constexpr Part kPart = Part::kSound;

} // namespace

WriteResult WriteSoundData(DownloadRun& run) {
    SerialLink& port = run.Port();
    PackageFile& file = run.File();
    const Layout& layout = run.PackageLayout();

    const std::uint64_t soundSize = layout.soundSize; // the sound trailer included
    // The sound data follows the header and the three image spans, so its place is their sum. The
    // first term is widened to 64 bits, which makes the whole addition 64 bits wide.
    const std::uint64_t start = static_cast<std::uint64_t>(layout.headerLength) + layout.uiSpan +
                                layout.dspSpan + layout.gpsSpan;
    // Whole blocks only, after the 7 trailer bytes are taken off: a size of 10247 gives 10240 /
    // 1024 = 10 blocks. Bytes left over after the last whole block are not sent.
    const auto blocks = static_cast<std::uint16_t>((soundSize - 7) / kBlock);
    run.PartStart(kPart, blocks, kBlock);

    // Asked before the trailer is judged, so that a file changed since the download began is
    // reported as changed and not as an incorrect package.
    if (!file.Unchanged()) {
        return run.Broke(kPart, Step::kTrailerRead, Reason::kFileChanged);
    }
    // The trailer's last 7 bytes hold a 4-byte magic and a 3-byte tag. A failed seek, a short read
    // or a wrong magic makes the file incorrect; the tag is judged separately further down.
    std::uint8_t trailer[7] = {};
    const bool placed =
        file.Seek(static_cast<std::int64_t>(start + soundSize) - 7, CFile::begin) >= 0;
    if (!placed || file.Read(trailer, 7) != 7 ||
        !package::format::TagEquals(trailer, package::format::kTrailerMagic, 4)) {
        run.Fail(kPart);
        return WriteResult::kFileIncorrect;
    }
    // The blocks into memory before the dialogue, as the package was when the download
    // began (a file changed meanwhile breaks the write off); past its end: FF bytes.
    const PackageFile::Span sound = file.Bytes(start, std::size_t{blocks} * kBlock, 0xFF);
    if (!sound) {
        return run.Broke(kPart, Step::kDataLoaded,
                         file.Unchanged() ? Reason::kFileError : Reason::kFileChanged);
    }
    run.Emit(Step::kDataLoaded, kPart);
    // A wrong tag ends the write here, before OpenWrite, so the device sees no traffic for it.
    if (!package::format::TagEquals(trailer + 4, package::format::kSoundTrailerTag, 3)) {
        return run.Broke(kPart, Step::kTagChecked, Reason::kNotNamed);
    }
    run.Emit(Step::kTagChecked, kPart);

    // OpenWrite has already recorded why it broke off, so only the result is passed on.
    if (!OpenWrite(run, kPart, kTimeouts.synEcho)) {
        return WriteResult::kBrokenOff;
    }
    protocol::SendToken(port, protocol::kVwu);
    run.Emit(Step::kCommandSent, kPart);
    if (const Reply r = ExpectToken(port, kTimeouts.answer, protocol::kSyn); !r) {
        return run.Broke(kPart, Step::kCommandAccepted, r.reason, 0, r.answer);
    }
    run.Emit(Step::kCommandAccepted, kPart);
    port.Purge();
    protocol::SendToken(port, protocol::kSyn);
    if (const Reply r = ExpectToken(port, kTimeouts.readyReply, protocol::kRdy); !r) {
        return run.Broke(kPart, Step::kReady, r.reason, 0, r.answer);
    }
    run.Emit(Step::kReady, kPart);

    // Low byte first: 300 blocks (0x012C) become 2C 01.
    const std::uint8_t count[2] = {static_cast<std::uint8_t>(blocks),
                                   static_cast<std::uint8_t>(blocks >> 8)};
    int failures = 0;
    const protocol::Agreement agreed =
        protocol::AgreeValue(port, kTimeouts.countEcho, {count, 2}, failures,
                             [&] { run.Emit(Step::kCountSent, kPart); });
    if (!agreed.agreed) {
        return run.Broke(kPart, Step::kCountAgreed,
                         agreed.silent ? Reason::kSilent : Reason::kRefused, 0, agreed.echo);
    }
    run.Emit(Step::kCountAgreed, kPart);
    // When the count took more than one send to agree, the ready byte is awaited with that in
    // mind.
    if (const Reply r = ReadyByte(port, kTimeouts.readyByte, agreed.sends > 1); !r) {
        return run.Broke(kPart, Step::kReadyByte, r.reason, 0, r.answer);
    }
    port.Purge();

    // Retries spent on agreeing the count must not be charged to the first block.
    failures = 0;
    std::array<std::uint8_t, kBlock> block{};
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const auto* blockStart = sound.data() + std::size_t{i} * kBlock;
        // Each attempt descrambles the block afresh from the file's bytes.
        const auto sendBlock = [&] {
            // Descrambling works in place, so it runs on a scratch copy. Done on the loaded bytes
            // themselves, a resend would descramble them a second time and send garbage.
            std::copy(blockStart, blockStart + kBlock, block.begin());
            DescramblePackageBytes(block.data(), kBlock);
            protocol::SendBlockWithChecksum(port, block.data(), kBlock);
        };
        if (const Reply r = SendUntilAcked(run, kPart, i, kTimeouts.blockAck, failures, sendBlock);
            !r) {
            return run.Broke(kPart, Step::kUnitAcked, r.reason, i, r.answer);
        }
        run.UnitAcked(kPart, i);
    }

    port.Purge();
    protocol::SendToken(port, protocol::kEnd);
    // The answer to "END" goes into the run and does not alter the result: kCompleted says that
    // the dialogue ran to its end.
    RecordEndAnswer(run, kPart, kTimeouts.endAck);
    return WriteResult::kCompleted;
}

} // namespace kendral::download
