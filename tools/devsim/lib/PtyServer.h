#pragma once
#include "DeviceProtocol.h"
#include "DeviceRecord.h"
#include "VirtualDevice.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kendral::devsim {

// Serves a DeviceProtocol on a pseudo-terminal from a thread of its own: a poll loop
// over the pty master and a wake-up eventfd, sleeping until the next byte arrives, the
// protocol's next deadline comes, or a control call changes something.
//
// With a latency (Options::latencyMs), what the device sends goes through a model of a
// USB serial adapter's receive buffer on its way to the tool: the bytes are held and
// handed on together when the adapter's latency timer, started by the first byte held,
// runs out, or at once when they fill a USB packet. Opening the port resets the
// adapter, which drops what it held.
class PtyServer {
  public:
    explicit PtyServer(const VirtualDevice::Options& opts);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    const std::string& PortName() const { return m_port; }

    void SetPlugged(bool plugged);
    bool Plugged() const;
    void SetState(const DeviceState& state);
    DeviceState State() const;
    void SetVersionOnWrite(const std::string& part, int version);
    void AddFault(const std::string& rule);
    void ClearFaults();
    std::vector<std::uint8_t> Stored(const std::string& part) const;
    int Served(const std::string& command) const;
    bool WaitServed(const std::string& command, int count, std::chrono::milliseconds timeout) const;
    std::vector<std::string> Transcript() const;
    std::uint32_t LineSpeed() const;
    void HangUp();

  private:
    void Run();
    void Wake();
    // Under the lock: line speed, timers, output and records. Returns the next wake-up.
    TimePoint Step(TimePoint now);
    void Collect();
    void Transmit();
    // The adapter: true when the held bytes are to be handed on now.
    bool HeldDue(TimePoint now) const;
    void ReleaseHeld();
    void Receive();
    // Paced reception: true when the bytes waiting on the line may be taken now;
    // otherwise `until` is moved to when the last of them would have arrived.
    bool LineBytesDue(TimePoint& until);
    std::chrono::nanoseconds ByteTime();
    void CloseMaster();

    const bool m_pace;
    const std::chrono::milliseconds m_latency; // zero: no adapter in between
    int m_master = -1;
    int m_slave = -1; // kept open, never read: the master would see hang-ups without it
    int m_wake = -1;
    std::string m_port;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    DeviceProtocol m_protocol;
    DeviceRecord m_record;
    bool m_hangUpAsked = false;
    bool m_idle = true;

    // Owned by the thread.
    std::vector<std::uint8_t> m_tx;
    TimePoint m_nextByte;
    // The adapter's receive buffer: bytes the device has sent, not yet passed on. It is
    // emptied when the tool opens the port (seen as a change of the speed it sets).
    std::vector<std::uint8_t> m_held;
    TimePoint m_heldSince;         // when the first of them came
    std::uint32_t m_toolSpeed = 0; // the speed last seen on the tool's end
    // Paced reception: bytes the tool wrote arrive back to back at the line speed.
    bool m_rxBurst = false;      // bytes are on their way
    TimePoint m_rxStart;         // when the first of them started to arrive
    TimePoint m_rxLineFree;      // when the last byte taken had arrived
    std::size_t m_rxAllowed = 0; // bytes that have arrived and may be read

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace kendral::devsim
