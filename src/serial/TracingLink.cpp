#include "serial/TracingLink.h"

#include "serial/TraceFile.h"

#include <cstdio>

namespace kendral {

TracingLink::TracingLink(SerialLink& inner, std::ostream& out)
    : ForwardingLink(inner), m_out(out), m_start(inner.Tick()) {}

TracingLink::~TracingLink() {
    // The inner link may be gone already: it is not touched here.
    std::lock_guard lock(m_lock);
    FlushHeld();
}

std::string TracingLink::DescribeBytes(const std::uint8_t* data, int n) {
    std::string out;
    out.reserve(static_cast<std::size_t>(n) * 3 + 16);
    char hex[4];
    bool printable = true;
    for (int i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", data[i]);
        out += hex;
        // The range starts at '0', so a blank or most punctuation in the three bytes keeps them
        // from being shown as a token.
        printable = printable && data[i] >= 0x30 && data[i] < 0x7F;
    }
    if (n > 8) {
        out += " (" + std::to_string(n) + " bytes)";
    } else if (n == 3 && printable) {
        out += " \"" + std::string(data, data + 3) + "\"";
    }
    return out;
}

std::uint32_t TracingLink::Now() const {
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x00000010 gives
    // 32 ms.
    return Tick() - m_start;
}

void TracingLink::WriteLine(std::uint32_t ms, const std::string& text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%6u.%03u ", ms / 1000, ms % 1000);
    m_out << stamp << text << '\n';
}

void TracingLink::FlushHeld() {
    // An empty direction means that nothing is held; both fields are cleared together to keep that
    // true.
    if (!m_heldDirection.empty()) {
        WriteLine(m_heldMs, m_heldDirection + " " +
                                DescribeBytes(m_held.data(), static_cast<int>(m_held.size())));
        m_heldDirection.clear();
        m_held.clear();
    }
    m_out.flush(); // a trace is read after a crash or a kill as well
}

void TracingLink::Line(const std::string& text) {
    const std::uint32_t ms = Now();
    std::lock_guard lock(m_lock);
    FlushHeld();
    WriteLine(ms, text);
    m_out.flush();
}

void TracingLink::Bytes(const char* direction, const std::uint8_t* data, int n) {
    constexpr std::size_t kMaxHeld = 4096;
    const std::uint32_t ms = Now();
    std::lock_guard lock(m_lock);
    // The size is tested before the new bytes are added, so a line can exceed 4096 bytes by part
    // of one block: 4095 held and 132 new make 4227.
    if (m_heldDirection != direction || m_heldMs != ms || m_held.size() >= kMaxHeld) {
        FlushHeld();
        m_heldDirection = direction;
        m_heldMs = ms;
    }
    m_held.insert(m_held.end(), data, data + n);
}

// Has to be called before anything else is traced, since ReadTrace looks for the format and
// version on the first line only.
void TracingLink::Begin(const std::string& program) {
    Line(std::string(kTraceFormatName) + " " + std::to_string(kTraceFormatVersion) + " " + program +
         ": tx = sent to the device, rx = received from it");
}

void TracingLink::Note(const std::string& text) {
    Line(text);
}

int TracingLink::Open(const char* portName, std::uint32_t baudRate) {
    const int r = ForwardingLink::Open(portName, baudRate);
    std::string line = std::string("open ") + (portName ? portName : "") + " at " +
                       std::to_string(baudRate) + " baud";
    if (r != PORT_OK) {
        line += ": failed (" + std::to_string(r) + ")";
    }
    Line(line);
    return r;
}

void TracingLink::CloseAndRestore() {
    // Asked before closing, because afterwards the answer would be lost; closing a port that is
    // not open leaves no line.
    const bool wasOpen = IsOpen();
    ForwardingLink::CloseAndRestore();
    if (wasOpen) {
        Line("close");
    }
}

void TracingLink::Close() {
    const bool wasOpen = IsOpen();
    ForwardingLink::Close();
    if (wasOpen) {
        Line("close");
    }
}

int TracingLink::ReadByte(std::uint8_t& b) {
    const int r = ForwardingLink::ReadByte(b);
    if (r == PORT_OK) {
        Bytes("rx", &b, 1);
    }
    return r;
}

int TracingLink::ReadBlock(std::uint8_t* buf, int n) {
    const int r = ForwardingLink::ReadBlock(buf, n);
    if (r == PORT_OK) {
        // A count of 0 means that the link does not tell, so the whole buffer is shown and marked
        // as an upper bound. If 5 of 9 bytes came, the line ends in "(9 asked)".
        const int got = LastReadCount();
        if (got == n) {
            Bytes("rx", buf, n);
        } else if (got > 0 && got < n) {
            Line("rx " + DescribeBytes(buf, got) + " (" + std::to_string(n) + " asked)");
        } else {
            Line("rx " + DescribeBytes(buf, n) + " (at most; the link does not say how many)");
        }
    }
    return r;
}

int TracingLink::WriteByte(int value) {
    const int r = ForwardingLink::WriteByte(value);
    // The trace shows the low eight bits of the value, also when the write failed.
    const std::uint8_t b = static_cast<std::uint8_t>(value & 0xFF);
    if (r == PORT_OK) {
        Bytes("tx", &b, 1);
    } else {
        Line("tx " + DescribeBytes(&b, 1) + ": failed (" + std::to_string(r) + ")");
    }
    return r;
}

int TracingLink::WriteBlock(const std::uint8_t* buf, int n) {
    // On a closed port a result equal to n can only be an error code, so the state is needed to
    // tell it from a full write.
    const bool open = IsOpen();
    const int r = ForwardingLink::WriteBlock(buf, n);
    if (n <= 0) {
        return r;
    }
    // The count written, or PORT_WRITE_ERROR when none were (a block of that many bytes
    // written whole says the same).
    if (open && r == n) {
        Bytes("tx", buf, n);
    } else if (open && r > 0 && r < n && r != PORT_WRITE_ERROR) {
        Line("tx " + DescribeBytes(buf, r) + " (" + std::to_string(n) + " to send)");
    } else {
        Line("tx " + DescribeBytes(buf, n) + ": failed (" + std::to_string(r) + ")");
    }
    return r;
}

int TracingLink::ListenTogether(const std::vector<std::string>& names, std::uint8_t expected,
                                std::uint32_t baudRate, std::int32_t tries, ProbeAnswer answer,
                                std::vector<bool>& heard) {
    std::string ports;
    for (const std::string& name : names) {
        ports += " " + name;
    }
    Line("listen at " + std::to_string(baudRate) + " baud on " + std::to_string(names.size()) +
         " ports together:" + ports);
    const int chosen =
        ForwardingLink::ListenTogether(names, expected, baudRate, tries, answer, heard);
    std::string came;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (heard[i]) {
            came += " " + names[i];
        }
    }
    Line("listened: " + DescribeBytes(&expected, 1) +
         (came.empty() ? " came on none" : " came on" + came));
    if (chosen >= 0) {
        Line("open " + names[static_cast<std::size_t>(chosen)] + " at " + std::to_string(baudRate) +
             " baud");
        Bytes("rx", &expected, 1);
    }
    return chosen;
}

void TracingLink::Purge() {
    ForwardingLink::Purge();
    // A purge with no port open changes nothing on the line and is left out.
    if (IsOpen()) {
        Line("purge");
    }
}

} // namespace kendral
