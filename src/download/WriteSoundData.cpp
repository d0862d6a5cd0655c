// The sound data write: "VWU" answered by "SYN", "SYN" answered by "RDY", a 16-bit
// block count, then blocks of 1024 descrambled bytes with their checksums, and "END".
#include "download/WriteSoundData.h"

#include "device/CommandExchange.h"
#include "download/TransferSteps.h"
#include "package/PackageFormat.h"
#include "package/Scramblers.h"

#include <array>

namespace {

using exchange::kAck;

constexpr std::uint32_t kBlock = 1024;

constexpr std::uint32_t kSynEchoMs = 200;
constexpr std::uint32_t kAnswerMs = 1000;
constexpr std::uint32_t kReadyReplyMs = 200;
constexpr std::uint32_t kCountEchoMs = 200;
constexpr std::uint32_t kReadyByteMs = 200;
constexpr std::uint32_t kDataAckMs = 3000;
constexpr std::uint32_t kEndAckMs = 200;

constexpr exchange::Token kVwu = exchange::MakeToken("VWU");
constexpr exchange::Token kRdy = exchange::MakeToken("RDY");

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
    if (!exchange::DiscoverDevice(port, 3)) {
        return WriteResult::BrokenOff;
    }
    exchange::OpenWorkingLine(port);

    exchange::SendToken(port, exchange::kSyn);
    if (!exchange::ReceiveToken(port, kSynEchoMs, exchange::kSyn)) {
        return WriteResult::BrokenOff;
    }
    port.Purge();
    exchange::SendToken(port, kVwu);
    run.SetPos(6 * a);
    if (!exchange::ReceiveToken(port, kAnswerMs, exchange::kSyn)) {
        return WriteResult::BrokenOff;
    }
    port.Purge();
    exchange::SendToken(port, exchange::kSyn);
    if (!exchange::ReceiveToken(port, kReadyReplyMs, kRdy)) {
        return WriteResult::BrokenOff;
    }
    run.SetPos(7 * a);

    const std::uint8_t count[2] = {static_cast<std::uint8_t>(blocks),
                                   static_cast<std::uint8_t>(blocks >> 8)};
    int failures = 0;
    const transfer::Agreement agreed =
        transfer::AgreeValue(port, kCountEchoMs, {count, 2}, failures);
    if (!agreed.agreed) {
        return WriteResult::BrokenOff;
    }
    run.SetPos(share);
    if (!transfer::ReceiveReadyByte(port, kReadyByteMs, agreed.sends > 1)) {
        return WriteResult::BrokenOff;
    }
    port.Purge();

    failures = 0;
    std::array<std::uint8_t, kBlock> block{};
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const auto* blockStart = sound.data() + std::size_t{i} * kBlock;
        for (;;) {
            if (run.StopRequested()) {
                return WriteResult::BrokenOff;
            }
            // A refused block is descrambled again from the file's bytes.
            std::copy(blockStart, blockStart + kBlock, block.begin());
            DescramblePackageBytes(block.data(), kBlock);
            const std::uint8_t checksum = transfer::XorChecksum(block.data(), kBlock);
            port.Purge(); // nothing that came before is the answer to this block
            transfer::SendBlockWithChecksum(port, block.data(), kBlock, checksum);
            std::uint8_t b = 0;
            if (!port.TimedReadByte(kDataAckMs, b)) {
                return WriteResult::BrokenOff;
            }
            if (b == kAck) {
                failures = 0;
                break;
            }
            if (++failures >= transfer::kMaxTries) {
                return WriteResult::BrokenOff;
            }
        }
        run.SetPos(share + static_cast<int>(i));
    }

    port.Purge();
    exchange::SendToken(port, exchange::kEnd);
    run.RecordEnd(exchange::ReceiveAck(port, kEndAckMs));
    return WriteResult::Completed;
}
