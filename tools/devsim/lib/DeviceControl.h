#pragma once
#include "DeviceState.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kendral::devsim {

// What a test or a front end can do to a virtual device and learn from it, wherever
// the device runs: on a pseudo-terminal of its own (VirtualDevice) or on a port of a
// virtual-time line (VirtualLink). Every method is safe to call from any thread.
class DeviceControl {
  public:
    virtual ~DeviceControl() = default;

    // The port's short name, as the tool's Open takes it ("pts/4", "vtty0").
    virtual const std::string& PortName() const = 0;

    // Unplugged, the device neither probes nor answers (a dialogue in progress ends);
    // PlugIn makes it probe again.
    virtual void Unplug() = 0;
    virtual void PlugIn() = 0;
    virtual bool Plugged() const = 0;

    virtual void SetState(const DeviceState& state) = 0;
    virtual DeviceState State() const = 0;

    // When a write of `part` ("ui", "dsp", "gps", "sound") completes, the matching
    // version becomes `version` (the image trailer that carries it is not sent).
    // A negative version clears the rule. A completed "db" write always adopts the
    // stamp agreed in the dialogue.
    virtual void SetVersionOnWrite(const std::string& part, int version) = 0;

    // Adds a fault rule (syntax of --fault). Throws std::invalid_argument on bad syntax.
    virtual void AddFault(const std::string& rule) = 0;
    virtual void ClearFaults() = 0;

    // The bytes of the last completed write of "ui", "dsp", "gps", "sound" or "db",
    // exactly as received (image blocks with padding, sound blocks, DB packets); empty
    // when there was none.
    virtual std::vector<std::uint8_t> Stored(const std::string& part) const = 0;

    // How many dialogues of `command` ("SWV", "VDF", "VSF", "VBD", "VVR", "UWS", "DSW",
    // "FSW", "VWU", "DBW") were completed (the device acknowledged the final "END").
    virtual int Served(const std::string& command) const = 0;
    // Waits until Served(command) >= count or the time-out passes (on the device's
    // clock: real time on a pseudo-terminal, the line's clock on a virtual line).
    virtual bool WaitServed(const std::string& command, int count,
                            std::chrono::milliseconds timeout) const = 0;

    // Readable lines: each dialogue step, fault fired, garbage seen, abandonment.
    virtual std::vector<std::string> Transcript() const = 0;

    // The line speed the tool has set on its end of the line (0 when unknown).
    virtual std::uint32_t LineSpeed() const = 0;

    // The line goes away for good: the tool's open port sees a hang-up and the port
    // cannot be opened again.
    virtual void HangUp() = 0;
};

} // namespace kendral::devsim
