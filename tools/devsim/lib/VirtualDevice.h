#pragma once
#include "DeviceControl.h"
#include "DeviceProtocol.h"
#include "DeviceState.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kendral::devsim {

// How a virtual device starts (on a pty of its own or on a VirtualLink).
struct VirtualDeviceOptions {
    DeviceState state;
    std::vector<std::string> faults; // rules as for --fault: STEP:ACTION[:COUNT]
    bool pace = false;               // each byte sent takes 10 bits at the line speed
    int latencyMs = 0;       // > 0: bytes sent are held back as a USB serial adapter's latency
                             // timer does: released at most this long after the first held byte
    std::string storeDir;    // when set, each completed write goes to DIR/<part>.bin
    std::string logPath;     // when set, a readable log of the line goes there
    int eraseBusyBytes = 2;  // bytes other than ACK sent while "CLR" erases
    int eraseIntervalMs = 5; // pause between two erase bytes
    // When set, the device replays this wire trace (the text of a file written by
    // kendral-cli --trace) instead of its own behaviour; state and fault rules are not
    // used. Loose: after a divergence it matches the tool's next dialogue again.
    std::optional<std::string> replayTrace;
    bool replayLoose = false;
    // Each divergence of the tool from the trace, as reported in the log (called on
    // the device's thread, under its lock).
    std::function<void(const std::string&)> onReplayReport;
    // How much longer than the line's turnaround (ProtocolTiming::synWait) the device
    // waits at the probe speed for "SYN" after its probe was answered, before it probes
    // again: a device that stays quiet a while after it was found.
    int synWaitMs = 0;
    // A device that does not take the update: a completed write leaves its versions and
    // its DB stamp as they were (a version set for the part with --after still counts).
    bool keepVersions = false;
};

// The protocol's timing for these options.
ProtocolTiming TimingOf(const VirtualDeviceOptions& options);

class PtyServer;

// A virtual device on a pseudo-terminal. It opens the pty at construction and serves
// it on a thread of its own: probing at once, one dialogue after each probe answer.
// Every public method is safe to call from any thread.
class VirtualDevice : public DeviceControl {
  public:
    using Options = VirtualDeviceOptions;

    // Opens the pty and starts probing. Throws std::runtime_error when no pty can be
    // opened and std::invalid_argument for a malformed fault rule.
    explicit VirtualDevice(Options opts = {});
    ~VirtualDevice() override; // stops the thread and closes the pty
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // "pts/N": the slave's path without "/dev/", as CSerialPort::Open takes it.
    const std::string& PortName() const override;

    void Unplug() override;
    void PlugIn() override;
    bool Plugged() const override;

    void SetState(const DeviceState& state) override;
    DeviceState State() const override;
    void SetVersionOnWrite(const std::string& part, int version) override;

    void AddFault(const std::string& rule) override;
    void ClearFaults() override;

    std::vector<std::uint8_t> Stored(const std::string& part) const override;
    int Served(const std::string& command) const override;
    // The time-out is real time.
    bool WaitServed(const std::string& command, int count,
                    std::chrono::milliseconds timeout) const override;
    std::vector<std::string> Transcript() const override;

    // The line speed the tool has set on its end of the pty (0 when unknown).
    std::uint32_t LineSpeed() const override;

    // Closes the master: the tool's port sees a hang-up. Final; the device stays dead.
    void HangUp() override;

  private:
    std::unique_ptr<PtyServer> m_server;
};

} // namespace kendral::devsim
