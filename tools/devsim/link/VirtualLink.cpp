#include "VirtualLink.h"

#include "DeviceProtocol.h"
#include "DeviceRecord.h"
#include "serial/CSerialPort.h"
#include "serial/PortLister.h"
#include "serial/PortResult.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

using kendral::CommTimeouts;
using kendral::kDriverTimeouts;

namespace kendral::devsim {

namespace {

using Millis = std::chrono::milliseconds;
using Nanos = std::chrono::nanoseconds;

constexpr std::uint32_t kInitialSpeed = 4800; // a new line's speed, as the pty device's
constexpr std::size_t kInputQueue = 4096;     // the tool's driver keeps this much input
constexpr int kSameInstantLimit = 10000;      // device steps at one instant before the
                                              // clock is made to move (a runaway rule)

Nanos ByteTime(std::uint32_t baud) {
    // Ten bits a byte: start, eight data bits, stop.
    return Nanos(10'000'000'000LL / (baud ? baud : 115200));
}

struct Arrival {
    TimePoint at;
    std::uint8_t byte;
};

} // namespace

// ---- one port and the device at its far end ------------------------------------------

class Line;

struct VirtualLink::Core {
    mutable std::mutex mutex;
    std::condition_variable_any changed;

    TimePoint now{}; // the virtual clock; 0 when the link was made
    std::uint32_t tickOrigin = 0;
    std::vector<std::unique_ptr<Line>> lines;

    Line* open = nullptr;          // the port the tool has open
    bool openedInDialogue = false; // its device was in a dialogue when it was opened
    std::uint32_t speedFound = 0;  // the line speed it had then
    // The thread that holds the port: it opened it, or it answered a probe on it and
    // is about to open it again at the working speed. Idle pauses of other threads do
    // not move the clock meanwhile.
    std::thread::id holder;
    int lastRead = 0;        // bytes delivered by the last read that delivered any
    bool deviceLeft = false; // a read or write since Open found the line hung up
    Line* held = nullptr;    // the port held for a run (HoldPort)

    // Idle pauses end no later than `limit` unless they run free.
    bool gated = true;
    TimePoint limit{};
    int idleThreads = 0; // threads that have made an idle pause and have not ended
    int idleWaiting = 0; // of those, how many wait inside an idle pause
    std::multiset<TimePoint> idleDeadlines;

    std::uint64_t generation = 0; // every change a waiting thread may care for
    std::uint64_t events = 0;     // a dialogue completed or an idle thread ended

    void Changed() {
        ++generation;
        changed.notify_all();
    }
    void MoveClock(TimePoint t) {
        if (t > now) {
            now = t;
            Changed();
        }
    }
    Line* Find(const std::string& name) const;

    // ---- the tool's operations, under the lock ----
    int Open(const std::string& name, std::uint32_t baud);
    void Close();
    void CloseAndRestore();
    int Read(std::uint8_t* buf, int n);
    int Write(const std::uint8_t* buf, int n);
    void Purge();

    bool IdlePause(std::uint32_t ms, const std::stop_token& stop, bool firstOfThread);
    // Every idle thread waits at the limit: nothing moves until the test lets it.
    bool Held() const;
    void Release();
    bool Step();
    bool RunUntil(const std::function<bool()>& done, Millis budget);
    void IdleThreadEnded() {
        std::lock_guard lock(mutex);
        --idleThreads;
        ++events;
        Changed();
    }
};

using Core = VirtualLink::Core;

class Line final : public DeviceControl {
    Core& m_core;
    const std::string m_name;
    const bool m_pace;

  public:
    Line(Core& core, std::string name, const VirtualDeviceOptions& o)
        : m_core(core), m_name(std::move(name)), m_pace(o.pace),
          protocol(o.state, TimingOf(o), core.now), record(o.storeDir, o.logPath), ran(core.now) {
        protocol.SetKeepVersions(o.keepVersions);
        for (const std::string& rule : o.faults) {
            protocol.Faults().Add(rule); // throws std::invalid_argument
        }
        if (o.replayTrace) {
            // throws std::invalid_argument
            protocol.SetReplay(*o.replayTrace, o.replayLoose, o.onReplayReport, core.now);
        }
        protocol.SetLineSpeed(speed, core.now);
        record.AddLines({"device on " + m_name});
    }

    // ---- under the core's lock ----
    const std::string& Name() const { return m_name; }

    // When the next thing happens at the device: a timer of its own or a byte of the
    // tool's arriving. Never before the time it has been run to.
    TimePoint NextEvent() const {
        TimePoint t = protocol.NextWake();
        if (!toDevice.empty()) {
            t = std::min(t, toDevice.front().at);
        }
        return std::max({t, ran, m_floor});
    }

    // Runs the device through every event up to `until`, in time order.
    void RunTo(TimePoint until) {
        for (;;) {
            const TimePoint t = NextEvent();
            if (t > until) {
                break;
            }
            // A rule that keeps the device busy at one instant (an erase that never
            // ends, with no pause between its bytes) must not stop the clock.
            if (t != ran) {
                m_sameInstant = 0;
            } else if (++m_sameInstant > kSameInstantLimit) {
                m_sameInstant = 0;
                m_floor = t + Millis(1);
                continue;
            }
            ran = t;
            if (!toDevice.empty() && toDevice.front().at <= t) {
                std::vector<std::uint8_t> bytes;
                while (!toDevice.empty() && toDevice.front().at <= t) {
                    bytes.push_back(toDevice.front().byte);
                    toDevice.pop_front();
                }
                protocol.Feed(bytes.data(), bytes.size(), t);
            } else {
                protocol.SetLineSpeed(speed, t);
                protocol.Advance(t);
            }
            Emit(t);
        }
        ran = std::max(ran, until);
    }

    // Runs the device until the first byte it sends reaches the tool, when that is no
    // later than `until`; returns when. The device is never run past that moment: what
    // the tool does next may change what it does after.
    std::optional<TimePoint> NextByteBy(TimePoint until) {
        for (;;) {
            const TimePoint e = NextEvent();
            const TimePoint a =
                toTool.empty() ? TimePoint::max() : std::max(ran, toTool.front().at);
            if (a <= until && a <= e) {
                RunTo(a);
                return a;
            }
            if (gone || e > until) {
                RunTo(until);
                return std::nullopt;
            }
            RunTo(e);
        }
    }

    // The tool's writes: the bytes reach the device now, or one after the other at
    // the line speed when paced. Returns when the last has arrived.
    TimePoint Send(const std::uint8_t* buf, int n, TimePoint now) {
        written.insert(written.end(), buf, buf + n);
        TimePoint at = m_pace ? std::max(now, freeToDevice) : now;
        for (int i = 0; i < n; ++i) {
            if (m_pace) {
                at += ByteTime(speed);
            }
            toDevice.push_back({at, buf[i]});
        }
        freeToDevice = at;
        RunTo(at);
        return at;
    }

    // What the tool's driver has received by `t` is thrown away.
    void DiscardReceived(TimePoint t) {
        while (!toTool.empty() && toTool.front().at <= t) {
            toTool.pop_front();
        }
    }

    // Completed dialogues and log lines into the record.
    void Collect() {
        bool completed = false;
        for (const CompletedDialogue& done : protocol.TakeCompleted()) {
            record.Add(done);
            completed = true;
        }
        record.AddLines(protocol.TakeLog());
        if (completed) {
            ++m_core.events;
            m_core.Changed();
        }
    }

    // ---- DeviceControl ----
    const std::string& PortName() const override { return m_name; }
    void Unplug() override { SetPlugged(false); }
    void PlugIn() override { SetPlugged(true); }
    bool Plugged() const override {
        std::lock_guard lock(m_core.mutex);
        return protocol.Plugged();
    }
    void SetState(const DeviceState& state) override {
        std::lock_guard lock(m_core.mutex);
        RunTo(m_core.now);
        protocol.SetState(state);
        record.AddLines({"state set"});
    }
    DeviceState State() const override {
        std::lock_guard lock(m_core.mutex);
        return protocol.State();
    }
    void SetVersionOnWrite(const std::string& part, int version) override {
        std::lock_guard lock(m_core.mutex);
        protocol.SetVersionOnWrite(part, version);
    }
    void AddFault(const std::string& rule) override {
        std::lock_guard lock(m_core.mutex);
        protocol.Faults().Add(rule);
    }
    void ClearFaults() override {
        std::lock_guard lock(m_core.mutex);
        protocol.Faults().Clear();
    }
    std::vector<std::uint8_t> Stored(const std::string& part) const override {
        std::lock_guard lock(m_core.mutex);
        return record.Stored(part);
    }
    int Served(const std::string& command) const override {
        std::lock_guard lock(m_core.mutex);
        return record.Served(command);
    }
    bool WaitServed(const std::string& command, int count, Millis timeout) const override {
        return m_core.RunUntil([&] { return Served(command) >= count; }, timeout);
    }
    std::vector<std::string> Transcript() const override {
        std::lock_guard lock(m_core.mutex);
        return record.Transcript();
    }
    std::uint32_t LineSpeed() const override {
        std::lock_guard lock(m_core.mutex);
        return protocol.LineSpeed();
    }
    void HangUp() override {
        std::lock_guard lock(m_core.mutex);
        RunTo(m_core.now);
        if (!gone) {
            gone = true;
            record.AddLines({"line hung up"});
        }
        m_core.Changed();
    }

    DeviceProtocol protocol;
    DeviceRecord record;
    std::uint32_t speed = kInitialSpeed; // as the tool set it last; kept across Close
    bool gone = false;                   // hung up: no open, no bytes either way
    TimePoint ran;                       // the device has been run up to here
    std::deque<Arrival> toDevice;        // the tool's bytes on their way
    std::deque<Arrival> toTool;          // the device's bytes on their way or received
    TimePoint freeToDevice{};            // paced: when the line is free again
    TimePoint freeToTool{};
    std::vector<std::uint8_t> written; // every byte the tool wrote

  private:
    void SetPlugged(bool plugged) {
        std::lock_guard lock(m_core.mutex);
        RunTo(m_core.now);
        protocol.SetPlugged(plugged, m_core.now);
        Collect();
        m_core.Changed();
    }

    // What the device sends at t goes on the line to the tool; a hang-up ends the line.
    void Emit(TimePoint t) {
        const std::vector<std::uint8_t> due = protocol.TakeDue(t);
        // Bytes that reach a port the tool does not have open would be discarded by
        // its next Open: they are dropped here.
        if (m_core.open == this && !gone && protocol.Plugged()) {
            for (const std::uint8_t b : due) {
                TimePoint at = t;
                if (m_pace) {
                    at = freeToTool = std::max(t, freeToTool) + ByteTime(speed);
                }
                if (toTool.size() < kInputQueue) {
                    toTool.push_back({at, b});
                }
            }
        }
        if (protocol.HangUpRequested() && !gone) {
            gone = true;
            record.AddLines({"line hung up"});
        }
        Collect();
    }

    int m_sameInstant = 0; // events in a row at the instant `ran`
    TimePoint m_floor{};   // no event before this
};

Line* Core::Find(const std::string& name) const {
    for (const auto& line : lines) {
        if (line->Name() == name) {
            return line.get();
        }
    }
    return nullptr;
}

// ---- the tool's operations -----------------------------------------------------------

int Core::Open(const std::string& name, std::uint32_t baud) {
    Close();
    deviceLeft = false;
    Line* line = Find(name);
    if (line) {
        line->RunTo(now);
    }
    const bool opens = line && !line->gone;
    if (opens) {
        open = line;
        holder = std::this_thread::get_id();
        openedInDialogue = line->protocol.InDialogue();
        speedFound = line->speed;
        Changed();
    }
    if (baud == 0) {
        return PORT_BAUD_ZERO; // a port opened stays open, at the speed it had
    }
    if (!opens) {
        return PORT_NOT_OPEN;
    }
    line->speed = baud;
    line->protocol.SetLineSpeed(baud, now);
    line->Collect();
    line->DiscardReceived(now);
    return PORT_OK;
}

void Core::Close() {
    if (!open) {
        return;
    }
    Line& line = *open;
    line.RunTo(now);
    line.DiscardReceived(now);
    // A dialogue that began while the port was open began with the probe answer: the
    // thread reopens the port at once, and holds it until then.
    const bool answeredProbe = !openedInDialogue && line.protocol.InDialogue();
    open = nullptr;
    holder = answeredProbe ? std::this_thread::get_id() : std::thread::id();
    Changed();
}

void Core::CloseAndRestore() {
    if (open) {
        open->RunTo(now);
        open->speed = speedFound;
        open->protocol.SetLineSpeed(speedFound, now);
        open->Collect();
    }
    Close();
}

int Core::Read(std::uint8_t* buf, int n) {
    if (!open) {
        return PORT_NOT_OPEN;
    }
    if (n <= 0) {
        return PORT_READ_ERROR;
    }
    n = std::min(n, kendral::SerialLink::kMaxBlock);
    Line& line = *open;
    line.RunTo(now);
    const CommTimeouts& t = kDriverTimeouts;
    const TimePoint total =
        now + Millis(t.ReadTotalMultiplier * static_cast<std::uint32_t>(n) + t.ReadTotalConstant);
    TimePoint deadline = total;
    int got = 0;
    while (got < n) {
        if (line.gone) {
            // A hung-up line: nothing more comes, and the read says so at once.
            deviceLeft = true;
            break;
        }
        const std::optional<TimePoint> at = line.NextByteBy(deadline);
        if (!at) {
            MoveClock(deadline);
            deviceLeft = line.gone;
            break;
        }
        MoveClock(*at);
        while (got < n && !line.toTool.empty() && line.toTool.front().at <= now) {
            buf[got++] = line.toTool.front().byte;
            line.toTool.pop_front();
        }
        // After a byte, a silence of the interval time-out ends the read.
        deadline = std::min(total, now + Millis(t.ReadInterval));
    }
    if (got == 0) {
        return deviceLeft ? PORT_DEVICE_LEFT : PORT_READ_ERROR;
    }
    lastRead = got;
    return PORT_OK;
}

int Core::Write(const std::uint8_t* buf, int n) {
    if (!open) {
        return PORT_NOT_OPEN;
    }
    if (n <= 0) {
        return PORT_WRITE_ERROR;
    }
    Line& line = *open;
    line.RunTo(now);
    if (line.gone) {
        deviceLeft = true;
        return PORT_DEVICE_LEFT;
    }
    MoveClock(line.Send(buf, n, now));
    return n;
}

void Core::Purge() {
    if (open) {
        open->RunTo(now);
        open->DiscardReceived(now);
    }
}

// ---- idle pauses and the tests' hold on them -------------------------------------------

namespace {

// Counts a thread among the link's idle threads until it ends.
struct IdleThreadHook {
    std::vector<std::weak_ptr<Core>> cores;
    ~IdleThreadHook() {
        for (const auto& weak : cores) {
            if (const auto core = weak.lock()) {
                core->IdleThreadEnded();
            }
        }
    }
    // True the first time this thread pauses on the core.
    bool Join(const std::shared_ptr<Core>& core) {
        for (const auto& weak : cores) {
            if (weak.lock() == core) {
                return false;
            }
        }
        cores.push_back(core);
        return true;
    }
};

thread_local IdleThreadHook t_idleHook;

} // namespace

bool Core::IdlePause(std::uint32_t ms, const std::stop_token& stop, bool firstOfThread) {
    std::unique_lock lock(mutex);
    // Counted from within the pause: a test that sees the count change sees it waiting.
    if (firstOfThread) {
        ++idleThreads;
    }
    const std::thread::id self = std::this_thread::get_id();
    if (holder == self && !open) {
        holder = std::thread::id(); // its probe answer was all it wanted
    }
    const TimePoint deadline = now + Millis(ms);
    const auto mine = idleDeadlines.insert(deadline);
    bool whole = true;
    for (;;) {
        if (stop.stop_requested()) {
            whole = false;
            break;
        }
        if (now >= deadline && (!gated || deadline <= limit)) {
            break;
        }
        // The clock moves to the earliest idle deadline, unless another thread holds
        // the port (its own calls move the clock) or the test has not let it go.
        const TimePoint first = *idleDeadlines.begin();
        const bool portFree = holder == std::thread::id() || holder == self;
        if (portFree && now < first && (!gated || first <= limit)) {
            MoveClock(first);
            continue;
        }
        ++idleWaiting;
        Changed();
        const std::uint64_t seen = generation;
        changed.wait(lock, stop, [&] { return generation != seen; });
        --idleWaiting;
    }
    idleDeadlines.erase(mine);
    Changed();
    return whole;
}

bool Core::Held() const {
    return gated && idleThreads > 0 && idleWaiting == idleThreads && !idleDeadlines.empty() &&
           *idleDeadlines.begin() > limit;
}

void Core::Release() {
    if (Held()) {
        limit = *idleDeadlines.begin();
        Changed();
    }
}

bool Core::Step() {
    std::unique_lock lock(mutex);
    const std::uint64_t events0 = events;
    const TimePoint now0 = now;
    const int threads0 = idleThreads;
    Release();
    return changed.wait_for(lock, kRealTimeBound, [&] {
        if (idleThreads != threads0) {
            return true;
        }
        if (gated && idleThreads > 0) {
            return Held();
        }
        return events != events0 || now != now0;
    });
}

bool Core::RunUntil(const std::function<bool()>& done, Millis budget) {
    TimePoint start;
    {
        std::lock_guard lock(mutex);
        start = now;
    }
    for (;;) {
        if (done()) {
            return true;
        }
        {
            std::lock_guard lock(mutex);
            if (now - start >= budget) {
                return false;
            }
        }
        if (!Step()) {
            return done();
        }
    }
}

// ---- the link ------------------------------------------------------------------------

namespace {

// The link's own ports, in the order they were added.
class LinkPorts : public PortLister {
  public:
    explicit LinkPorts(std::weak_ptr<Core> core) : m_core(std::move(core)) {}
    std::vector<std::string> ListPorts() override {
        std::vector<std::string> names;
        if (const auto core = m_core.lock()) {
            std::lock_guard lock(core->mutex);
            for (const auto& line : core->lines) {
                names.push_back(line->Name());
            }
        }
        return names;
    }

  private:
    std::weak_ptr<Core> m_core;
};

} // namespace

VirtualLink::VirtualLink() : m_core(std::make_shared<Core>()) {
    SetPortLister(std::make_shared<LinkPorts>(m_core));
}

VirtualLink::~VirtualLink() = default;

DeviceControl& VirtualLink::AddDevice(VirtualDeviceOptions options, std::string portName) {
    std::lock_guard lock(m_core->mutex);
    if (portName.empty()) {
        portName = "vtty" + std::to_string(m_core->lines.size());
    }
    m_core->lines.push_back(std::make_unique<Line>(*m_core, std::move(portName), options));
    return *m_core->lines.back();
}

DeviceControl& VirtualLink::Device(std::size_t index) {
    std::lock_guard lock(m_core->mutex);
    return *m_core->lines.at(index);
}

int VirtualLink::Open(const char* portName, std::uint32_t baudRate) {
    std::lock_guard lock(m_core->mutex);
    return m_core->Open(portName ? portName : "", baudRate);
}

void VirtualLink::Close() {
    std::lock_guard lock(m_core->mutex);
    m_core->Close();
}

void VirtualLink::CloseAndRestore() {
    std::lock_guard lock(m_core->mutex);
    m_core->CloseAndRestore();
}

bool VirtualLink::IsOpen() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->open != nullptr;
}

int VirtualLink::ReadBlock(std::uint8_t* buf, int n) {
    std::lock_guard lock(m_core->mutex);
    return m_core->Read(buf, n);
}

int VirtualLink::LastReadCount() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->lastRead;
}

bool VirtualLink::DeviceLeft() const {
    std::lock_guard lock(m_core->mutex);
    if (m_core->held) {
        m_core->held->RunTo(m_core->now);
    }
    return m_core->deviceLeft || (m_core->held && m_core->held->gone);
}

void VirtualLink::HoldPort(const std::string& name) {
    std::lock_guard lock(m_core->mutex);
    m_core->held = m_core->Find(name);
}

void VirtualLink::ReleasePort() {
    std::lock_guard lock(m_core->mutex);
    m_core->held = nullptr;
}

int VirtualLink::ReadByte(std::uint8_t& b) {
    std::lock_guard lock(m_core->mutex);
    std::uint8_t one = 0;
    const int r = m_core->Read(&one, 1);
    if (r == PORT_OK) {
        b = one;
    }
    return r;
}

int VirtualLink::WriteByte(int value) {
    std::lock_guard lock(m_core->mutex);
    const std::uint8_t b = static_cast<std::uint8_t>(value & 0xFF);
    const int r = m_core->Write(&b, 1);
    return r == 1 ? PORT_OK : r;
}

int VirtualLink::WriteBlock(const std::uint8_t* buf, int n) {
    std::lock_guard lock(m_core->mutex);
    return m_core->Write(buf, n);
}

void VirtualLink::Purge() {
    std::lock_guard lock(m_core->mutex);
    m_core->Purge();
}

std::uint32_t VirtualLink::Tick() const {
    std::lock_guard lock(m_core->mutex);
    const auto ms = std::chrono::duration_cast<Millis>(m_core->now - TimePoint{}).count();
    return m_core->tickOrigin + static_cast<std::uint32_t>(ms);
}

void VirtualLink::Pause(std::uint32_t ms) {
    std::lock_guard lock(m_core->mutex);
    m_core->MoveClock(m_core->now + Millis(ms));
}

bool VirtualLink::IdlePause(std::uint32_t ms, std::stop_token stop) {
    return m_core->IdlePause(ms, stop, t_idleHook.Join(m_core));
}

std::chrono::milliseconds VirtualLink::Now() const {
    std::lock_guard lock(m_core->mutex);
    return std::chrono::duration_cast<Millis>(m_core->now - TimePoint{});
}

void VirtualLink::SetTickOrigin(std::uint32_t tick) {
    std::lock_guard lock(m_core->mutex);
    m_core->tickOrigin = tick;
}

std::string VirtualLink::OpenPort() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->open ? m_core->open->Name() : std::string();
}

std::vector<std::uint8_t> VirtualLink::Written(const std::string& port) const {
    std::lock_guard lock(m_core->mutex);
    const Line* line = m_core->Find(port);
    return line ? line->written : std::vector<std::uint8_t>();
}

bool VirtualLink::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds budget) {
    return m_core->RunUntil(done, budget);
}

void VirtualLink::RunFor(std::chrono::milliseconds d) {
    const auto target = Now() + d;
    while (Now() < target && m_core->Step()) {
    }
}

bool VirtualLink::Step() {
    return m_core->Step();
}

void VirtualLink::Release() {
    std::lock_guard lock(m_core->mutex);
    m_core->Release();
}

void VirtualLink::FreeIdlePauses() {
    std::lock_guard lock(m_core->mutex);
    m_core->gated = false;
    m_core->Changed();
}

} // namespace kendral::devsim
