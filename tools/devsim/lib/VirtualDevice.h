#pragma once
#include "DeviceState.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devsim {

class PtyServer;

// How a VirtualDevice starts.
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
};

// A virtual device on a pseudo-terminal. It opens the pty at construction and serves
// it on a thread of its own: probing at once, one dialogue after each probe answer.
// Every public method is safe to call from any thread.
class VirtualDevice {
  public:
    using Options = VirtualDeviceOptions;

    // Opens the pty and starts probing. Throws std::runtime_error when no pty can be
    // opened and std::invalid_argument for a malformed fault rule.
    explicit VirtualDevice(Options opts = {});
    ~VirtualDevice(); // stops the thread and closes the pty
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // "pts/N": the slave's path without "/dev/", as CSerialPort::Open takes it.
    const std::string& PortName() const;

    // Unplugged, the device neither probes nor answers (a dialogue in progress ends);
    // PlugIn makes it probe again.
    void Unplug();
    void PlugIn();
    bool Plugged() const;

    void SetState(const DeviceState& state);
    DeviceState State() const;

    // When a write of `part` ("ui", "dsp", "gps", "sound") completes, the matching
    // version becomes `version` (the image trailer that carries it is not sent).
    // A negative version clears the rule. A completed "db" write always adopts the
    // stamp agreed in the dialogue.
    void SetVersionOnWrite(const std::string& part, int version);

    // Adds a fault rule (syntax of --fault). Throws std::invalid_argument on bad syntax.
    void AddFault(const std::string& rule);
    void ClearFaults();

    // The bytes of the last completed write of "ui", "dsp", "gps", "sound" or "db",
    // exactly as received (image blocks with padding, sound blocks, DB packets); empty
    // when there was none.
    std::vector<std::uint8_t> Stored(const std::string& part) const;

    // How many dialogues of `command` ("SWV", "VDF", "VSF", "VBD", "VVR", "UWS", "DSW",
    // "FSW", "VWU", "DBW") were completed (the device acknowledged the final "END").
    int Served(const std::string& command) const;
    // Waits until Served(command) >= count or the time-out passes.
    bool WaitServed(const std::string& command, int count, std::chrono::milliseconds timeout) const;

    // Readable lines: each dialogue step, fault fired, garbage seen, abandonment.
    std::vector<std::string> Transcript() const;

    // The line speed the tool has set on its end of the pty (0 when unknown).
    std::uint32_t LineSpeed() const;

    // Closes the master: the tool's port sees a hang-up. Final; the device stays dead.
    void HangUp();

  private:
    std::unique_ptr<PtyServer> m_server;
};

} // namespace devsim
