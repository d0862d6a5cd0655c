// Fuzzes the wire trace as the virtual device replays it: the reader of the file and the
// replay that follows the tool's bytes. The first byte chooses the loose replay and the
// tool: one that follows the record (its line speeds and the bytes it sent, as the
// trace's reader gives them) or one that sends the input's bytes; the rest is the
// trace's text.
#include "TraceReplay.h"
#include "serial/TraceFile.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace devsim = kendral::devsim;

namespace {

using Clock = devsim::TraceReplay::Clock;

// Runs the replay on to its next wake (at most `limit` of line time) and drains it.
void RunOn(devsim::TraceReplay& replay, Clock::time_point& now, std::chrono::milliseconds limit) {
    const Clock::time_point end = now + limit;
    while (now < end) {
        const Clock::time_point wake = replay.NextWake();
        if (wake == Clock::time_point::max()) {
            break; // waits for the tool
        }
        now = std::min(end, std::max(now, wake));
        replay.Advance(now);
        replay.TakeOutput();
    }
    replay.TakeLog();
    replay.TakeReports();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool loose = (data[0] & 1) != 0;
    const bool followRecord = (data[0] & 2) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Clock::time_point now{};
    try {
        devsim::TraceReplay replay(text, loose, std::chrono::milliseconds(20), now);
        if (followRecord) {
            std::istringstream in(text);
            std::vector<kendral::TraceEvent> events;
            std::string error;
            if (!kendral::ReadTrace(in, events, error)) {
                return 0;
            }
            for (const kendral::TraceEvent& e : events) {
                switch (e.kind) {
                case kendral::TraceEvent::Kind::kOpen:
                    replay.SetLineSpeed(e.baud, now);
                    break;
                case kendral::TraceEvent::Kind::kTx:
                    replay.Feed(e.bytes.data(), e.bytes.size(), now);
                    break;
                default:
                    break;
                }
                RunOn(replay, now, std::chrono::seconds(5));
            }
            return 0;
        }
        replay.SetLineSpeed(4800, now);
        for (std::size_t at = 1; at < size;) {
            const std::size_t n = std::min<std::size_t>(1 + data[at] % 8, size - at);
            replay.Feed(data + at, n, now);
            at += n;
            if (at % 5 == 0) {
                replay.SetLineSpeed(at % 2 == 0 ? 115200 : 4800, now);
            }
            RunOn(replay, now, std::chrono::milliseconds(50));
        }
    } catch (const std::invalid_argument&) {
        // A trace that cannot be replayed is refused with its sentence.
    }
    return 0;
}
