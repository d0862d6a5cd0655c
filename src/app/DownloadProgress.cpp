/*
 * Maps each download event to a short list of bar and label moves, which the caller applies in
 * order; nothing here touches the window. OnPlan has to run before the first image event, because
 * Image computes its positions from the block counts and shares stored there. Sound data and the
 * GPS DB instead take their sizes from their own kPartStart. The stored counts carry over between
 * events, so one object has to see a download's events in sequence.
 */
#include "app/DownloadProgress.h"

#include "download/DownloadTexts.h"

namespace dltext = kendral::download::text;

using kendral::download::Event;
using kendral::download::Part;
using kendral::download::Step;

namespace {

ProgressMove Pos(int p) {
    return {ProgressMove::kPos, p, {}};
}
ProgressMove Range(int upper) {
    return {ProgressMove::kRange, upper, {}};
}

} // namespace

const char* DownloadProgress::StatusOf(Part part) {
    switch (part) {
    case Part::kUi:
        return dltext::kStatusUi;
    case Part::kDsp:
        return dltext::kStatusDsp;
    case Part::kGps:
        return dltext::kStatusGps;
    case Part::kSound:
        return dltext::kStatusSound;
    case Part::kGpsDb:
        break;
    }
    // Sits after the switch so that kGpsDb, and a value outside the enumeration, still return a
    // text.
    return dltext::kStatusGpsDb;
}

std::vector<ProgressMove> DownloadProgress::OnPlan(const kendral::download::Plan& plan) {
    // With 900, 450 and 0 blocks the shares are 100, 50 and 0, so the range ends at 10 + 1000 +
    // 500 = 1510 and the bar starts at 100 / 8 = 12. The extra 10 stays unfilled until
    // kImagesDone.
    int upper = 10;
    for (std::size_t i = 0; i < 3; ++i) {
        m_blocks[i] = plan.imageBlocks[i];
        m_shares[i] = ShareOf(m_blocks[i]);
        upper += m_shares[i] + static_cast<int>(m_blocks[i]);
    }
    m_upper = upper;
    return {Range(upper), Pos(m_shares[0] / 8)};
}

std::vector<ProgressMove> DownloadProgress::OnEvent(const Event& e) {
    // Tested before the part, since it ends the images as a whole. m_upper is the images' end only
    // until Sound or Db replaces it.
    if (e.step == Step::kImagesDone) {
        return {Pos(m_upper)};
    }
    switch (e.part) {
    case Part::kSound:
        return Sound(e);
    case Part::kGpsDb:
        return Db(e);
    default:
        return Image(e);
    }
}

// The images: the UI image's handshake in eighths of its share from 0, the others' in
// fifths from the end of the images before them; then one position per block.
std::vector<ProgressMove> DownloadProgress::Image(const Event& e) {
    // The part's numeric value is the array index, so the image parts must be numbered 0 to 2 in
    // the order they take on the bar.
    const auto i = static_cast<std::size_t>(e.part);
    const bool ui = e.part == Part::kUi;
    int base = 0;
    for (std::size_t k = 0; k < i; ++k) {
        base += m_shares[k] + static_cast<int>(m_blocks[k]);
    }
    const int share = m_shares[i];
    // Integer division drops the remainder: a UI share of 100 gives steps of 12, so kCountSent
    // shows 84 and kCountAgreed goes straight to 100. Under 90 blocks the share is 0 and the
    // handshake does not move the bar.
    const int a = ui ? share / 8 : share / 5;
    switch (e.step) {
    case Step::kPartStart:
        return {{ProgressMove::kStatus, 0, StatusOf(e.part)}};
    case Step::kFound:
        return ui ? std::vector{Pos(2 * a)} : std::vector<ProgressMove>{};
    case Step::kLineOpen:
        return ui ? std::vector<ProgressMove>{} : std::vector{Pos(base)};
    case Step::kSynSent:
        return {Pos(ui ? 3 * a : base + a)};
    case Step::kSynEchoed:
        return {Pos(ui ? 4 * a : base + 2 * a)};
    case Step::kCommandAccepted:
        return ui ? std::vector{Pos(5 * a), Pos(6 * a)} : std::vector{Pos(base + 3 * a)};
    case Step::kCountSent:
        return {Pos(ui ? 7 * a : base + 4 * a)};
    case Step::kCountAgreed:
        return {Pos(base + share)};
    case Step::kUnitAcked:
        return {Pos(base + share + static_cast<int>(e.index))};
    default:
        return {};
    }
}

// The sound data: a range of its own, its handshake in eighths of its share.
std::vector<ProgressMove> DownloadProgress::Sound(const Event& e) {
    // Still the previous count when kPartStart arrives, which is why that case computes its own
    // share from e.units.
    const int share = ShareOf(m_soundBlocks);
    const int a = share / 8;
    switch (e.step) {
    case Step::kPartStart: {
        m_soundBlocks = e.units;
        const int s = ShareOf(e.units);
        m_upper = s + static_cast<int>(e.units) + 10;
        return {{ProgressMove::kStatus, 0, StatusOf(e.part)}, Range(m_upper), Pos(s / 8)};
    }
    case Step::kDataLoaded:
        return {Pos(2 * a)};
    case Step::kTagChecked:
        return {Pos(3 * a), Pos(4 * a)};
    case Step::kCommandSent:
        return {Pos(6 * a)};
    case Step::kReady:
        return {Pos(7 * a)};
    case Step::kCountAgreed:
        return {Pos(share)};
    case Step::kUnitAcked:
        return {Pos(share + static_cast<int>(e.index))};
    default:
        return {};
    }
}

// The GPS DB: a range of its own; fixed positions for the handshake, then the erase
// count shifts every later position.
std::vector<ProgressMove> DownloadProgress::Db(const Event& e) {
    // Copied before the switch, so kErased must use e.index itself; later events see the stored
    // count. With 2, kErased shows 37, kEraseEnded 42 and packet 1 shows 43.
    const int erase = static_cast<int>(m_erase);
    const auto last = [](std::uint32_t packets) {
        return static_cast<int>(packets + packets / 512 + 50);
    };
    switch (e.step) {
    case Step::kPartStart:
        m_packets = e.units;
        m_erase = 0;
        return {{ProgressMove::kStatus, 0, StatusOf(e.part)}};
    case Step::kTrailerRead:
        // For 1024 packets the range ends at 1066, which is where packet 1024 lands after an erase
        // count of 2.
        m_upper = static_cast<int>(m_packets + m_packets / 512 + 40);
        return {Range(m_upper), Pos(5)};
    case Step::kFound:
        return {Pos(10)};
    case Step::kSynSent:
        return {Pos(17)};
    case Step::kSynEchoed:
        return {Pos(20)};
    case Step::kCommandSent:
        return {Pos(23)};
    case Step::kReady:
        return {Pos(25)};
    case Step::kControlSent:
        return {Pos(27)};
    case Step::kCountSent:
        return {Pos(30)};
    case Step::kCountAgreed:
        return {Pos(32)};
    case Step::kEraseStarted:
        return {Pos(33)};
    case Step::kEraseBusy:
        return {Pos(static_cast<int>(e.index) + 33)};
    case Step::kErased:
        m_erase = e.index;
        return {Pos(static_cast<int>(e.index) + 35)};
    case Step::kEraseEndSent:
        return {Pos(erase + 37)};
    case Step::kEraseEnded:
        return {Pos(erase + 40)};
    case Step::kUnitRefused:
        if (!e.flag) {
            return {};
        }
        // Steps back to the position before the refused packet: with an erase count of 2, packet
        // 10 shows 51, then 52 once acknowledged. Index 0 is kept from going below zero.
        return {Pos(erase + 40 + static_cast<int>(e.index > 0 ? e.index - 1 : 0))};
    case Step::kUnitAcked:
        return {Pos(erase + 40 + static_cast<int>(e.index))};
    case Step::kEndAnswered:
        return {Pos(last(m_packets))};
    case Step::kSkipped:
        // Takes the count from the event, so it does not depend on an earlier kPartStart having
        // set m_packets.
        return {Pos(last(e.units))};
    default:
        return {};
    }
}
