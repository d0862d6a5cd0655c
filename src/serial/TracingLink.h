#pragma once
#include "serial/ForwardingLink.h"

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace kendral {

// A link that passes every operation on to another link and writes a wire trace of
// it: each byte sent and received, the opening, closing and purging of ports, with the
// time on the link's clock. The lines have the form of the virtual device's log, so
// that a trace and the device's log read side by side:
//
//      0.112 open pts/4 at 4800 baud
//      0.131 rx FD
//      0.131 tx FE
//      0.240 tx 53 59 4E "SYN"
//      0.251 rx 01 02 03 04 05 06 07 08 09 0A (10 bytes)
//
// "tx" is what the tool sends, "rx" what it receives; every byte is written out. Bytes
// that go the same way within the same millisecond, with nothing else between them,
// share a line ("SYN" sent byte by byte shows as one token).
//
// Discovery runs on the forwarding link and is traced too.
class TracingLink : public ForwardingLink {
  public:
    TracingLink(SerialLink& inner, std::ostream& out);
    ~TracingLink() override;

    // The trace's first line: the format and its version (TraceFile.h), then the
    // program that writes it (name, version, command; nothing about the user).
    void Begin(const std::string& program);

    // A line of its own in the trace ("note" lines: what the program is about to do).
    void Note(const std::string& text);

    int Open(const char* portName, std::uint32_t baudRate) override;
    void Close() override;
    void CloseAndRestore() override;
    int ReadByte(std::uint8_t& b) override;
    int ReadBlock(std::uint8_t* buf, int n) override;
    int WriteByte(int value) override;
    int WriteBlock(const std::uint8_t* buf, int n) override;
    void Purge() override;

    // The bytes as the trace shows them: hexadecimal, a three-letter token also as
    // text, a count after more than eight bytes.
    static std::string DescribeBytes(const std::uint8_t* data, int n);

  protected:
    // Ports listened on together show as the ports, then where the byte came; the
    // port it keeps open to answer shows as opened, with the byte it heard, so that the
    // answer and the dialogue that follow read as after any discovery.
    int ListenTogether(const std::vector<std::string>& names, std::uint8_t expected,
                       std::uint32_t baudRate, std::int32_t tries, ProbeAnswer answer,
                       std::vector<bool>& heard) override;

  private:
    std::uint32_t Now() const;
    // An event of its own line.
    void Line(const std::string& text);
    // Bytes that went one way: joined to the line held back when that went the same
    // way in the same millisecond.
    void Bytes(const char* direction, const std::uint8_t* data, int n);
    void WriteLine(std::uint32_t ms, const std::string& text); // with m_lock held
    void FlushHeld();                                          // with m_lock held

    std::ostream& m_out;
    std::mutex m_lock; // one line at a time
    const std::uint32_t m_start;
    // The bytes held back for a line: their direction ("" when none), time and bytes.
    std::string m_heldDirection;
    std::uint32_t m_heldMs = 0;
    std::vector<std::uint8_t> m_held;
};

} // namespace kendral
