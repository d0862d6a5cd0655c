#pragma once
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace kendral {

// The wire trace as a file (written by TracingLink, read back by the virtual device to
// replay it). Its first line names the format and its version:
//
//      0.000 kendral-wire-trace 1 kendral-cli 1.4.0 download
//
// and every line after it is an event of the line, stamped with the seconds and
// milliseconds since the trace began (docs/devsim.md describes the lines).
inline constexpr const char* kTraceFormatName = "kendral-wire-trace";
inline constexpr int kTraceFormatVersion = 1;

struct TraceEvent {
    enum class Kind {
        kOpen,  // the port opened at `baud`
        kClose, // the port closed
        kPurge, // what the port held was dropped
        kTx,    // `bytes` sent by the tool
        kRx,    // `bytes` received by the tool
        kNote,  // any other line (a failed open or write, a remark)
    };
    Kind kind = Kind::kNote;
    std::uint32_t ms = 0; // since the trace began
    int line = 0;         // in the file, from 1
    std::string port;     // kOpen
    std::uint32_t baud = 0;
    std::vector<std::uint8_t> bytes; // kTx, kRx
    std::string text;                // the line after its time stamp
};

// Reads a whole trace. False, with a sentence in `error` (which names the line), when
// the first line does not name this format and version or a line is malformed.
bool ReadTrace(std::istream& in, std::vector<TraceEvent>& events, std::string& error);

} // namespace kendral
