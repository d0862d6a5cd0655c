// The sound data write: "VWU" answered by "SYN", "SYN" answered by "RDY", a 16-bit
// block count, then blocks of 1024 descrambled bytes with their checksums, and "END".
#include "download/WriteSoundData.h"

#include "package/PackageFormat.h"
#include "package/Scramblers.h"
#include "protocol/Exchange.h"

#include <array>

namespace {

namespace protocol = kendral::protocol;

constexpr std::uint32_t kBlock = pkgfmt::kSoundBlockSize;
constexpr protocol::WriteTimeouts kTimeouts = protocol::kSoundWriteTimeouts;

} // namespace

WriteResult WriteSoundData(DownloadRun& run) {
    CFWUpdateManagerDlg& dlg = run.Dlg();
    kendral::SerialLink& port = run.Port();
    CFile& file = run.File();

    const std::uint64_t soundSize = dlg.m_soundSize; // the sound trailer included
    const std::uint64_t start = static_cast<std::uint64_t>(dlg.m_headerLength) + dlg.m_uiSize +
                                dlg.m_dspSize + dlg.m_gpsSize;
    const auto blocks = static_cast<std::uint16_t>((soundSize - 7) / kBlock);
    const int share = DownloadRun::ShareOf(blocks);
    const int a = share / 8;
    run.SetRange(share + blocks + 10);
    run.SetPos(a);

    if (!file.Unchanged()) {
        return WriteResult::BrokenOff; // the package is not the one the download began with
    }
    std::uint8_t trailer[7] = {};
    const bool placed =
        file.Seek(static_cast<std::int64_t>(start + soundSize) - 7, CFile::begin) >= 0;
    if (!placed || file.Read(trailer, 7) != 7 ||
        !pkgfmt::TagEquals(trailer, pkgfmt::kTrailerMagic, 4)) {
        return WriteResult::FileIncorrect;
    }
    // The blocks into memory before the dialogue, as the package was when the download
    // began (a file changed meanwhile breaks the write off); past its end: FF bytes.
    std::vector<std::uint8_t> sound;
    try {
        sound.resize(std::size_t{blocks} * kBlock);
    } catch (const std::bad_alloc&) {
        return WriteResult::BrokenOff;
    }
    if (!file.ReadWholeAt(start, sound.data(), sound.size(), 0xFF)) {
        return WriteResult::BrokenOff;
    }
    run.SetPos(2 * a);
    if (!pkgfmt::TagEquals(trailer + 4, pkgfmt::kSoundTrailerTag, 3)) {
        return WriteResult::BrokenOff;
    }
    run.SetPos(3 * a);
    run.SetPos(4 * a);

    run.HoldPort();
    if (!protocol::DiscoverDevice(port, protocol::kWriteProbeTries)) {
        return WriteResult::BrokenOff;
    }
    protocol::OpenWorkingLine(port);

    protocol::SendToken(port, protocol::kSyn);
    if (!protocol::ReceiveToken(port, kTimeouts.synEcho, protocol::kSyn)) {
        return WriteResult::BrokenOff;
    }
    port.Purge();
    protocol::SendToken(port, protocol::kVwu);
    run.SetPos(6 * a);
    if (!protocol::ReceiveToken(port, kTimeouts.answer, protocol::kSyn)) {
        return WriteResult::BrokenOff;
    }
    port.Purge();
    protocol::SendToken(port, protocol::kSyn);
    if (!protocol::ReceiveToken(port, kTimeouts.readyReply, protocol::kRdy)) {
        return WriteResult::BrokenOff;
    }
    run.SetPos(7 * a);

    const std::uint8_t count[2] = {static_cast<std::uint8_t>(blocks),
                                   static_cast<std::uint8_t>(blocks >> 8)};
    int failures = 0;
    const protocol::Agreement agreed =
        protocol::AgreeValue(port, kTimeouts.countEcho, {count, 2}, failures);
    if (!agreed.agreed) {
        return WriteResult::BrokenOff;
    }
    run.SetPos(share);
    if (!protocol::ReceiveReadyByte(port, kTimeouts.readyByte, agreed.sends > 1)) {
        return WriteResult::BrokenOff;
    }
    port.Purge();

    failures = 0;
    const auto stopped = [&run] { return run.StopRequested(); };
    std::array<std::uint8_t, kBlock> block{};
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const auto* blockStart = sound.data() + std::size_t{i} * kBlock;
        // Each attempt descrambles the block afresh from the file's bytes.
        const auto sendBlock = [&] {
            std::copy(blockStart, blockStart + kBlock, block.begin());
            DescramblePackageBytes(block.data(), kBlock);
            protocol::SendBlockWithChecksum(port, block.data(), kBlock);
        };
        if (protocol::SendUntilAck(port, kTimeouts.blockAck, failures, {sendBlock, {}, stopped}) !=
            protocol::AckResult::kAcked) {
            return WriteResult::BrokenOff;
        }
        run.SetPos(share + static_cast<int>(i));
    }

    port.Purge();
    protocol::SendToken(port, protocol::kEnd);
    run.RecordEnd(protocol::ReceiveAck(port, kTimeouts.endAck));
    return WriteResult::Completed;
}
