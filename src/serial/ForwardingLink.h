#pragma once
#include "serial/SerialLink.h"

namespace kendral {

// A link that passes every operation on to another link: the base of the links that
// watch a line without changing it (a wire trace, a test's record of the traffic).
// Discovery (FindPort) is built in SerialLink on these operations, so it runs on the
// forwarding link: its results (m_currentPort, m_portNames) are the forwarding link's,
// which starts with the port lister and the results of the link it wraps. Each Close
// copies them back to that link (discovery closes the port it found), so that the
// wrapped link tells as well where the device answered.
class ForwardingLink : public SerialLink {
  public:
    // The inner link stays the caller's and must outlive this one's use.
    explicit ForwardingLink(SerialLink& inner) : m_inner(inner) {
        SetPortLister(inner.SharedPortLister());
        m_currentPort = inner.m_currentPort;
        m_portNames = inner.m_portNames;
    }

    int Open(const char* portName, std::uint32_t baudRate) override {
        return m_inner.Open(portName, baudRate);
    }
    void Close() override {
        m_inner.Close();
        Mirror();
    }
    void CloseAndRestore() override {
        m_inner.CloseAndRestore();
        Mirror();
    }
    bool IsOpen() const override { return m_inner.IsOpen(); }
    int ReadByte(std::uint8_t& b) override { return m_inner.ReadByte(b); }
    int ReadBlock(std::uint8_t* buf, int n) override { return m_inner.ReadBlock(buf, n); }
    int WriteByte(int value) override { return m_inner.WriteByte(value); }
    int WriteBlock(const std::uint8_t* buf, int n) override { return m_inner.WriteBlock(buf, n); }
    void Purge() override { m_inner.Purge(); }
    int LastReadCount() const override { return m_inner.LastReadCount(); }
    bool DeviceLeft() const override { return m_inner.DeviceLeft(); }
    void HoldPort(const std::string& name) override { m_inner.HoldPort(name); }
    void ReleasePort() override { m_inner.ReleasePort(); }
    std::uint32_t Tick() const override { return m_inner.Tick(); }
    void Pause(std::uint32_t ms) override { m_inner.Pause(ms); }
    bool IdlePause(std::uint32_t ms, std::stop_token stop) override {
        return m_inner.IdlePause(ms, std::move(stop));
    }

  protected:
    SerialLink& Inner() { return m_inner; }
    const SerialLink& Inner() const { return m_inner; }

  private:
    void Mirror() {
        m_inner.m_currentPort = m_currentPort;
        m_inner.m_portNames = m_portNames;
    }

    SerialLink& m_inner;
};

} // namespace kendral
