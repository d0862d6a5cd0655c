#include "PtyServer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace kendral::devsim {

namespace {

// Data bytes in one full USB packet from the adapter (64 bytes, less its 2 status
// bytes): a full packet goes at once, whatever the latency timer says.
constexpr std::size_t kAdapterPacketBytes = 62;

std::uint32_t BaudOf(speed_t s) {
    switch (s) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

void SetFlags(int fd, int add) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) {
        ::fcntl(fd, F_SETFL, fl | add);
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

PtyServer::PtyServer(const VirtualDevice::Options& opts)
    : m_pace(opts.pace), m_latency(std::max(0, opts.latencyMs)),
      m_protocol(opts.state, TimingOf(opts), Clock::now()), m_record(opts.storeDir, opts.logPath) {
    m_protocol.SetKeepVersions(opts.keepVersions);
    for (const std::string& rule : opts.faults) {
        m_protocol.Faults().Add(rule); // throws std::invalid_argument
    }
    if (opts.replayTrace) {
        // throws std::invalid_argument
        m_protocol.SetReplay(*opts.replayTrace, opts.replayLoose, opts.onReplayReport,
                             Clock::now());
    }

    // Raw from birth: no echo and no line editing ever touch a byte of the dialogue.
    termios tio{};
    ::cfmakeraw(&tio);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    ::cfsetispeed(&tio, B4800);
    ::cfsetospeed(&tio, B4800);
    if (::openpty(&m_master, &m_slave, nullptr, &tio, nullptr) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    SetFlags(m_master, O_NONBLOCK);
    SetFlags(m_slave, 0);
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        ::close(m_master);
        ::close(m_slave);
        throw std::runtime_error("ptsname failed");
    }
    m_port = name;
    if (m_port.rfind("/dev/", 0) == 0) {
        m_port.erase(0, 5);
    }
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        ::close(m_master);
        ::close(m_slave);
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
    m_record.AddLines({"device on " + m_port});
    m_thread = std::thread([this] { Run(); });
}

PtyServer::~PtyServer() {
    m_stop = true;
    Wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    CloseMaster();
    if (m_slave >= 0) {
        ::close(m_slave);
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
}

void PtyServer::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(m_wake, &one, sizeof one);
}

void PtyServer::CloseMaster() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

// ---- the thread ----------------------------------------------------------------------

void PtyServer::Collect() {
    bool changed = false;
    for (const CompletedDialogue& done : m_protocol.TakeCompleted()) {
        m_record.Add(done);
        changed = true;
    }
    m_record.AddLines(m_protocol.TakeLog());
    if (changed) {
        m_changed.notify_all();
    }
}

TimePoint PtyServer::Step(TimePoint now) {
    std::lock_guard lock(m_mutex);
    if (m_master >= 0) {
        termios tio{};
        if (::tcgetattr(m_master, &tio) == 0) {
            const std::uint32_t speed = BaudOf(::cfgetospeed(&tio));
            // The tool sets the speed when it opens the port, and opening the port
            // resets the adapter: what it still held is gone.
            if (speed != m_toolSpeed) {
                m_toolSpeed = speed;
                m_held.clear();
            }
            m_protocol.SetLineSpeed(speed, now);
        }
    }
    m_protocol.Advance(now);
    const std::vector<std::uint8_t> due = m_protocol.TakeDue(now);
    m_tx.insert(m_tx.end(), due.begin(), due.end());
    if (!m_protocol.Plugged()) {
        m_tx.clear();
        m_held.clear();
    }
    if ((m_hangUpAsked || m_protocol.HangUpRequested()) && m_master >= 0) {
        m_record.AddLines({"line hung up"});
        CloseMaster();
        m_tx.clear();
        m_held.clear();
        m_changed.notify_all();
    }
    m_idle = m_protocol.Idle();
    Collect();
    return m_protocol.NextWake();
}

void PtyServer::Transmit() {
    while (!m_tx.empty() && m_master >= 0) {
        std::size_t n = m_tx.size();
        if (m_pace) {
            const TimePoint now = Clock::now();
            if (now < m_nextByte) {
                break;
            }
            m_nextByte = std::max(m_nextByte, now) + ByteTime();
            n = 1;
        }
        if (m_latency.count() > 0) {
            // Into the adapter's buffer; the first byte held starts its timer.
            if (m_held.empty()) {
                m_heldSince = Clock::now();
            }
            m_held.insert(m_held.end(), m_tx.begin(), m_tx.begin() + static_cast<long>(n));
            m_tx.erase(m_tx.begin(), m_tx.begin() + static_cast<long>(n));
            continue;
        }
        const ssize_t w = ::write(m_master, m_tx.data(), n);
        if (w > 0) {
            m_tx.erase(m_tx.begin(), m_tx.begin() + w);
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        // The line is full: nobody reads the port. Probe bytes are not worth keeping;
        // an answer waits for room.
        if (m_idle) {
            m_tx.clear();
        }
        return;
    }
    ReleaseHeld();
}

bool PtyServer::HeldDue(TimePoint now) const {
    return !m_held.empty() &&
           (m_held.size() >= kAdapterPacketBytes || now >= m_heldSince + m_latency);
}

void PtyServer::ReleaseHeld() {
    while (m_master >= 0 && HeldDue(Clock::now())) {
        const ssize_t w = ::write(m_master, m_held.data(), m_held.size());
        if (w > 0) {
            m_held.erase(m_held.begin(), m_held.begin() + w);
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (m_idle) {
            m_held.clear(); // as in Transmit: nobody reads the port
        }
        return;
    }
}

std::chrono::nanoseconds PtyServer::ByteTime() {
    std::uint32_t baud = 0;
    {
        std::lock_guard lock(m_mutex);
        baud = m_protocol.LineSpeed();
    }
    // Ten bits a byte: start, eight data bits, stop.
    return std::chrono::nanoseconds(10'000'000'000LL / (baud ? baud : 115200));
}

bool PtyServer::LineBytesDue(TimePoint& until) {
    int queued = 0;
    if (::ioctl(m_master, FIONREAD, &queued) != 0 || queued <= 0) {
        m_rxBurst = false;
        return true; // nothing on its way: wait for input
    }
    const TimePoint now = Clock::now();
    if (!m_rxBurst) {
        m_rxBurst = true;
        m_rxStart = std::max(now, m_rxLineFree);
    }
    const TimePoint due = m_rxStart + ByteTime() * queued;
    if (now >= due) {
        m_rxBurst = false;
        m_rxLineFree = due;
        m_rxAllowed = static_cast<std::size_t>(queued);
        return true;
    }
    until = std::min(until, due);
    return false;
}

void PtyServer::Receive() {
    std::uint8_t buf[4096];
    for (;;) {
        std::size_t want = sizeof buf;
        if (m_pace) {
            if (m_rxAllowed == 0) {
                return;
            }
            want = std::min(want, m_rxAllowed);
        }
        const ssize_t r = ::read(m_master, buf, want);
        if (r > 0) {
            std::lock_guard lock(m_mutex);
            m_protocol.Feed(buf, static_cast<std::size_t>(r), Clock::now());
            if (m_pace) {
                m_rxAllowed -= static_cast<std::size_t>(r);
            }
            continue;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return; // EAGAIN, or EIO while no one has the port open
    }
}

void PtyServer::Run() {
    // Paced, the line's timing comes from this thread's time-outs: keep the kernel from
    // stretching them (its default slack of 50 us is more than half a byte at 115200).
    if (m_pace) {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    while (!m_stop) {
        const TimePoint wake = Step(Clock::now());
        Transmit();

        TimePoint until = wake;
        const TimePoint now = Clock::now();
        const bool waitingToPace = m_pace && !m_tx.empty() && now < m_nextByte;
        if (waitingToPace) {
            until = std::min(until, m_nextByte);
        }
        // Held by the adapter: wake when its timer runs out, or for room on the line.
        const bool heldDue = HeldDue(now);
        if (!m_held.empty() && !heldDue) {
            until = std::min(until, m_heldSince + m_latency);
        }
        // Paced, the bytes on their way are taken only once they would have arrived.
        const bool rxDue = !m_pace || m_master < 0 || LineBytesDue(until);
        pollfd fds[2] = {{m_wake, POLLIN, 0},
                         {m_master, static_cast<short>(rxDue ? POLLIN : 0), 0}};
        if ((!m_tx.empty() && !waitingToPace) || heldDue) {
            fds[1].events |= POLLOUT;
        }
        timespec ts{};
        timespec* tsp = nullptr;
        if (until != TimePoint::max()) {
            const auto left = std::max(Clock::duration::zero(), until - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            tsp = &ts;
        }
        const int r = ::ppoll(fds, m_master >= 0 ? 2 : 1, tsp, nullptr);
        if (r <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t v = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &v, sizeof v);
        }
        if (m_master >= 0 && (fds[1].revents & POLLIN)) {
            Receive();
        }
        if (m_master >= 0 && (fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) {
            // Cannot happen while the slave is held open; do not spin on it if it does.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// ---- control calls, from any thread ----------------------------------------------------

void PtyServer::SetPlugged(bool plugged) {
    {
        std::lock_guard lock(m_mutex);
        m_protocol.SetPlugged(plugged, Clock::now());
    }
    Wake();
}

bool PtyServer::Plugged() const {
    std::lock_guard lock(m_mutex);
    return m_protocol.Plugged();
}

void PtyServer::SetState(const DeviceState& state) {
    {
        std::lock_guard lock(m_mutex);
        m_protocol.SetState(state);
        m_record.AddLines({"state set"});
    }
    Wake();
}

DeviceState PtyServer::State() const {
    std::lock_guard lock(m_mutex);
    return m_protocol.State();
}

void PtyServer::SetVersionOnWrite(const std::string& part, int version) {
    std::lock_guard lock(m_mutex);
    m_protocol.SetVersionOnWrite(part, version);
}

void PtyServer::AddFault(const std::string& rule) {
    {
        std::lock_guard lock(m_mutex);
        m_protocol.Faults().Add(rule);
    }
    Wake();
}

void PtyServer::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_protocol.Faults().Clear();
}

std::vector<std::uint8_t> PtyServer::Stored(const std::string& part) const {
    std::lock_guard lock(m_mutex);
    return m_record.Stored(part);
}

int PtyServer::Served(const std::string& command) const {
    std::lock_guard lock(m_mutex);
    return m_record.Served(command);
}

bool PtyServer::WaitServed(const std::string& command, int count,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_record.Served(command) >= count; });
}

std::vector<std::string> PtyServer::Transcript() const {
    std::lock_guard lock(m_mutex);
    return m_record.Transcript();
}

std::uint32_t PtyServer::LineSpeed() const {
    std::lock_guard lock(m_mutex);
    return m_protocol.LineSpeed();
}

void PtyServer::HangUp() {
    std::unique_lock lock(m_mutex);
    m_hangUpAsked = true;
    lock.unlock();
    Wake();
    lock.lock();
    // The thread closes the master; wait for it so that the caller sees the hang-up.
    m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_master < 0; });
}

} // namespace kendral::devsim
