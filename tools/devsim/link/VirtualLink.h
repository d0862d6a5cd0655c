#pragma once
#include "DeviceControl.h"
#include "VirtualDevice.h"
#include "serial/SerialLink.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace kendral::devsim {

// A serial line in virtual time: the tool's side is a kendral::SerialLink, the far end
// of each of its ports is a virtual device (the DeviceProtocol of the pseudo-terminal
// device) run in the same process. No pseudo-terminal, no thread of its own and no
// sleeping: the clock moves only inside the link's calls.
//
// - A read moves the clock to the next byte the device sends or to the read's
//   deadline, with the driver time-outs of the real port: a read of n bytes ends after
//   10 * n + 50 ms in all, or 50 ms after a byte with no byte following.
// - A write hands the bytes to the device at once; with `pace` in the device's options
//   each byte takes ten bit times at the line speed in each direction, and a write
//   returns when its last byte has left, as the real port's drain does.
// - Open sets the line speed the device sees (it keeps it after Close, as a tty does,
//   and CloseAndRestore puts back the speed Open found) and discards what was
//   received; Close and Purge discard what was received too.
//   A port that does not exist or whose line hung up does not open (PORT_NOT_OPEN); on
//   a hung-up open port reads and writes answer PORT_DEVICE_LEFT at once, as the real
//   port's do, and DeviceLeft says so until the next Open.
// - Pause moves the clock by its time.
// - IdlePause, the pause of a thread that does not hold the port (the connection
//   watcher between passes), never moves the clock while another thread holds the
//   port (from its Open to its Close, and from a probe answer to the reopen that
//   follows it): the clock then moves with that thread's calls. And it ends only when
//   the test lets it (RunUntil, RunFor, Step), so that a watcher makes exactly the
//   passes a test asks for, at virtual times that do not depend on the machine's speed;
//   FreeIdlePauses lifts that.
//
// Every method may be called from any thread. Devices are added before the tool uses
// the link and live as long as it.
class VirtualLink : public kendral::SerialLink {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kRealTimeBound = std::chrono::seconds(30); // only against a hang

    VirtualLink();
    ~VirtualLink() override;

    // Adds a device on a port of its own, named "vtty0", "vtty1", ... in the order of
    // adding unless a name is given. By default FindPort lists these ports in that
    // order. Throws std::invalid_argument for a malformed fault rule.
    DeviceControl& AddDevice(VirtualDeviceOptions options = {}, std::string portName = {});
    DeviceControl& Device(std::size_t index = 0);

    // ---- kendral::SerialLink ----
    int Open(const char* portName, std::uint32_t baudRate) override;
    void Close() override;
    void CloseAndRestore() override;
    bool IsOpen() const override;
    int ReadByte(std::uint8_t& b) override;
    int ReadBlock(std::uint8_t* buf, int n) override;
    int LastReadCount() const override;
    // A port held for a run: the device has left once its line hung up.
    bool DeviceLeft() const override;
    void HoldPort(const std::string& name) override;
    void ReleasePort() override;
    int WriteByte(int value) override;
    int WriteBlock(const std::uint8_t* buf, int n) override;
    void Purge() override;
    std::uint32_t Tick() const override;
    void Pause(std::uint32_t ms) override;
    bool IdlePause(std::uint32_t ms, std::stop_token stop) override;

    // ---- the clock ----
    // Virtual time since the link was made.
    std::chrono::milliseconds Now() const;
    // What Tick shows at time 0 (to run the tool's arithmetic across the wrap).
    void SetTickOrigin(std::uint32_t tick);
    // The port the tool has open ("" when none).
    std::string OpenPort() const;
    // Every byte the tool has written to the port, in order: what went on the wire,
    // whether or not the device took it.
    std::vector<std::uint8_t> Written(const std::string& port) const;

    // Lets the threads in an idle pause go on, one pause at a time, until `done` holds
    // or `budget` of virtual time has passed. `done` is tested at the start and each
    // time the idle threads all wait again (or the last of them has ended, or, with
    // none, whenever the clock moved or a dialogue completed); it must not call the
    // link's control methods' waits. Returns whether `done` held.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds budget);
    // Lets idle pauses go on until the clock has moved by d.
    void RunFor(std::chrono::milliseconds d);
    // One step of RunUntil: lets the earliest idle pause end if every idle thread
    // waits, then waits until they all wait again. False when nothing happened within
    // kRealTimeBound.
    bool Step();
    // Lets the earliest idle pause end if every idle thread waits, and returns at once
    // (for a test that then waits for something else, such as a command the watcher
    // sends).
    void Release();
    // From now on idle pauses end by themselves: the clock runs free.
    void FreeIdlePauses();

    struct Core; // the state shared with the devices and the threads' exit hooks
  private:
    std::shared_ptr<Core> m_core;
};

} // namespace kendral::devsim
