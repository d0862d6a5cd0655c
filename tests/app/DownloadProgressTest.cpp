// The progress bar of a download: the positions the dialog shows for each event.
#include "app/DownloadProgress.h"

#include <gtest/gtest.h>

#include <ostream>

// A failed row shows the moves as the dialog would make them.
void PrintTo(const ProgressMove& m, std::ostream* os) {
    switch (m.kind) {
    case ProgressMove::kStatus:
        *os << "status \"" << m.text << "\"";
        break;
    case ProgressMove::kRange:
        *os << "range 0.." << m.value;
        break;
    case ProgressMove::kPos:
        *os << "pos " << m.value;
        break;
    }
}

namespace {

namespace dl = kendral::download;
using dl::Part;
using dl::Step;

struct Row {
    Step step;
    Part part;
    std::uint32_t index;
    std::vector<int> positions; // -N: a range of 0..N
    const char* status = nullptr;
    std::uint32_t units = 0;
    bool again = false;
};

std::vector<ProgressMove> Expected(const Row& r) {
    std::vector<ProgressMove> moves;
    if (r.status) {
        moves.push_back({ProgressMove::kStatus, 0, r.status});
    }
    for (const int p : r.positions) {
        moves.push_back(p < 0 ? ProgressMove{ProgressMove::kRange, -p, {}}
                              : ProgressMove{ProgressMove::kPos, p, {}});
    }
    return moves;
}

void Check(DownloadProgress& progress, const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        dl::Event e;
        e.step = r.step;
        e.part = r.part;
        e.index = r.index;
        e.units = r.units;
        e.flag = r.again;
        EXPECT_EQ(progress.OnEvent(e), Expected(r)) << "row " << i << ": " << dl::StepName(r.step);
    }
}

// A UI image of 100 blocks, a DSP image of 200 and a GPS image of 95 (shares 10, 20
// and 10, range 445), the sound data of 400 blocks (share 40, a range of its own of
// 450) and a GPS DB of 1030 packets with two busy bytes during the erase.
TEST(DownloadProgress, PositionsOfAFullPackage) {
    DownloadProgress progress;
    EXPECT_EQ(
        progress.OnPlan(dl::Plan{{100, 200, 95}}),
        (std::vector<ProgressMove>{{ProgressMove::kRange, 445, {}}, {ProgressMove::kPos, 1, {}}}));
    Check(progress, {
                        {Step::kPartStart, Part::kUi, 0, {}, "UI", 100},
                        {Step::kTrailerRead, Part::kUi, 0, {}},
                        {Step::kFound, Part::kUi, 0, {2}},
                        {Step::kLineOpen, Part::kUi, 0, {}},
                        {Step::kSynSent, Part::kUi, 0, {3}},
                        {Step::kSynEchoed, Part::kUi, 0, {4}},
                        {Step::kCommandAccepted, Part::kUi, 0, {5, 6}},
                        {Step::kCountSent, Part::kUi, 0, {7}},
                        {Step::kCountSent, Part::kUi, 0, {7}},
                        {Step::kCountAgreed, Part::kUi, 0, {10}},
                        {Step::kUnitRefused, Part::kUi, 0, {}, nullptr, 0, true},
                        {Step::kUnitAcked, Part::kUi, 0, {10}},
                        {Step::kUnitAcked, Part::kUi, 99, {109}},
                        {Step::kEndAnswered, Part::kUi, 0, {}},
                        // DSP: fifths of its share, after the UI image's share and blocks.
                        {Step::kPartStart, Part::kDsp, 0, {}, "DSP", 200},
                        {Step::kFound, Part::kDsp, 0, {}},
                        {Step::kLineOpen, Part::kDsp, 0, {110}},
                        {Step::kSynSent, Part::kDsp, 0, {114}},
                        {Step::kSynEchoed, Part::kDsp, 0, {118}},
                        {Step::kCommandAccepted, Part::kDsp, 0, {122}},
                        {Step::kCountSent, Part::kDsp, 0, {126}},
                        {Step::kCountAgreed, Part::kDsp, 0, {130}},
                        {Step::kUnitAcked, Part::kDsp, 5, {135}},
                        {Step::kUnitAcked, Part::kDsp, 199, {329}},
                        // GPS: fifths of its share, after the UI and DSP images.
                        {Step::kPartStart, Part::kGps, 0, {}, "GPS", 95},
                        {Step::kFound, Part::kGps, 0, {}},
                        {Step::kLineOpen, Part::kGps, 0, {330}},
                        {Step::kSynSent, Part::kGps, 0, {332}},
                        {Step::kSynEchoed, Part::kGps, 0, {334}},
                        {Step::kCommandAccepted, Part::kGps, 0, {336}},
                        {Step::kCountSent, Part::kGps, 0, {338}},
                        {Step::kCountAgreed, Part::kGps, 0, {340}},
                        {Step::kUnitAcked, Part::kGps, 94, {434}},
                        // The sound data: a range of its own.
                        {Step::kPartStart, Part::kSound, 0, {-450, 5}, "Sound data", 400},
                        {Step::kDataLoaded, Part::kSound, 0, {10}},
                        {Step::kTagChecked, Part::kSound, 0, {15, 20}},
                        {Step::kFound, Part::kSound, 0, {}},
                        {Step::kSynSent, Part::kSound, 0, {}},
                        {Step::kCommandSent, Part::kSound, 0, {30}},
                        {Step::kCommandAccepted, Part::kSound, 0, {}},
                        {Step::kReady, Part::kSound, 0, {35}},
                        {Step::kCountSent, Part::kSound, 0, {}},
                        {Step::kCountAgreed, Part::kSound, 0, {40}},
                        {Step::kUnitAcked, Part::kSound, 7, {47}},
                        // The end of the last range set: the sound data's, not the images'.
                        {Step::kImagesDone, Part::kSound, 0, {450}},
                        // The GPS DB.
                        {Step::kPartStart, Part::kGpsDb, 0, {}, "GPS DB", 1030},
                        {Step::kTrailerRead, Part::kGpsDb, 0, {-1072, 5}},
                        {Step::kFound, Part::kGpsDb, 0, {10}},
                        {Step::kLineOpen, Part::kGpsDb, 0, {}},
                        {Step::kSynSent, Part::kGpsDb, 0, {17}},
                        {Step::kSynEchoed, Part::kGpsDb, 0, {20}},
                        {Step::kCommandSent, Part::kGpsDb, 0, {23}},
                        {Step::kReady, Part::kGpsDb, 0, {25}},
                        {Step::kControlSent, Part::kGpsDb, 0, {27}},
                        {Step::kCountSent, Part::kGpsDb, 0, {30}},
                        {Step::kCountAgreed, Part::kGpsDb, 0, {32}},
                        {Step::kEraseStarted, Part::kGpsDb, 0, {33}},
                        {Step::kEraseBusy, Part::kGpsDb, 1, {34}},
                        {Step::kEraseBusy, Part::kGpsDb, 2, {35}},
                        {Step::kErased, Part::kGpsDb, 2, {37}},
                        {Step::kEraseEndSent, Part::kGpsDb, 2, {39}},
                        {Step::kEraseEnded, Part::kGpsDb, 2, {42}},
                        // A refused packet moves the bar back to the one before it.
                        {Step::kUnitRefused, Part::kGpsDb, 0, {42}, nullptr, 0, true},
                        {Step::kUnitAcked, Part::kGpsDb, 0, {42}},
                        {Step::kUnitRefused, Part::kGpsDb, 3, {44}, nullptr, 0, true},
                        {Step::kUnitRefused, Part::kGpsDb, 3, {}, nullptr, 0, false},
                        {Step::kUnitAcked, Part::kGpsDb, 1029, {1071}},
                        {Step::kEndAnswered, Part::kGpsDb, 0, {1082}},
                    });
}

// Images not written take no share; without sound data the end of the images is the
// plan's range; a GPS DB that is skipped puts the bar at its last position.
TEST(DownloadProgress, SkippedPartsAndADspImageAlone) {
    DownloadProgress progress;
    EXPECT_EQ(
        progress.OnPlan(dl::Plan{{0, 95, 0}}),
        (std::vector<ProgressMove>{{ProgressMove::kRange, 115, {}}, {ProgressMove::kPos, 0, {}}}));
    Check(progress, {
                        {Step::kPartStart, Part::kDsp, 0, {}, "DSP", 95},
                        {Step::kLineOpen, Part::kDsp, 0, {0}},
                        {Step::kSynSent, Part::kDsp, 0, {2}},
                        {Step::kCountAgreed, Part::kDsp, 0, {10}},
                        {Step::kUnitAcked, Part::kDsp, 94, {104}},
                        {Step::kImagesDone, Part::kSound, 0, {115}},
                        {Step::kSkipped, Part::kGpsDb, 0, {563}, nullptr, 512},
                    });
}

// Shares and ranges keep every bit: from 2,340 blocks on a share is above 255 (2,344
// blocks: 260, not 4), and a range may pass 65535.
TEST(DownloadProgress, LargeImagesKeepTheirShareAndRange) {
    DownloadProgress large;
    EXPECT_EQ(large.OnPlan(dl::Plan{{2344, 0, 0}}),
              (std::vector<ProgressMove>{{ProgressMove::kRange, 2614, {}},
                                         {ProgressMove::kPos, 32, {}}}));
    Check(large, {
                     {Step::kPartStart, Part::kUi, 0, {}, "UI", 2344},
                     {Step::kSynSent, Part::kUi, 0, {96}},
                     {Step::kCountAgreed, Part::kUi, 0, {260}},
                     {Step::kUnitAcked, Part::kUi, 2343, {2603}},
                     {Step::kImagesDone, Part::kSound, 0, {2614}},
                 });

    // A DSP image of 70,000 blocks: share 7,770, range 77,780.
    DownloadProgress huge;
    EXPECT_EQ(huge.OnPlan(dl::Plan{{0, 70000, 0}}),
              (std::vector<ProgressMove>{{ProgressMove::kRange, 77780, {}},
                                         {ProgressMove::kPos, 0, {}}}));
    Check(huge, {
                    {Step::kUnitAcked, Part::kDsp, 69999, {77769}},
                });
}

} // namespace
