// CSerialPort on a POSIX tty: termios for the line, ppoll for the driver time-outs.
#include "serial/CSerialPort.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kendral {

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

speed_t SpeedFor(std::uint32_t baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B0;
    }
}

// Opens the port for this object alone: not when another program asked for it alone
// (EBUSY), not when another copy of this tool has its advisory lock, not when another
// program's lock file or open descriptor shows (looked for once the port is known to
// be a terminal, before anything on its line is changed). Then TIOCEXCL keeps other
// programs out while it is ours. Returns the descriptor, or -1 with the result in
// `failure`.
template <typename Held> int OpenExclusive(const std::string& path, Held held, int& failure) {
    failure = PORT_NOT_OPEN;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        failure = errno == EBUSY ? PORT_IN_USE : PORT_NOT_OPEN;
        return -1;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return -1;
    }
    // flock stops even a privileged copy of the tool, where TIOCEXCL would not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = errno == EWOULDBLOCK ? PORT_IN_USE : PORT_NOT_OPEN;
        ::close(fd);
        return -1;
    }
    if (held()) {
        failure = PORT_IN_USE;
        ::close(fd);
        return -1;
    }
    ::ioctl(fd, TIOCEXCL);
    return fd;
}

// Waits until fd is readable or the deadline passes. Returns the poll revents,
// 0 on time-out.
short WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return 0;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
        pollfd p{fd, POLLIN, 0};
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r > 0) {
            return p.revents;
        }
        if (r < 0 && errno != EINTR) {
            return POLLERR;
        }
    }
}

std::function<void()> SetLine(int fd, std::uint32_t baudRate);

} // namespace

int CSerialPort::Open(const char* portName, std::uint32_t baudRate) {
    const std::string path = std::string("/dev/") + (portName ? portName : "");
    Close();
    m_deviceLeft = false;
    if (m_heldFd >= 0 && m_heldName == (portName ? portName : "") && HeldDeviceLeft()) {
        return PORT_DEVICE_LEFT; // whatever the name leads to now, it is not the device
    }
    int failure = PORT_NOT_OPEN;
    const int fd = OpenExclusive(
        path, [&] { return m_holders.Find(path, m_holderSearch).has_value(); }, failure);
    m_hComm = fd < 0 ? kInvalidPortHandle : fd;
    if (baudRate == 0) {
        return PORT_BAUD_ZERO;
    }
    if (m_hComm == kInvalidPortHandle) {
        return failure;
    }

    m_restoreLine = SetLine(fd, baudRate);
    // USB adapters hand a one-byte answer over only when their latency timer runs out.
    m_lowLatency.Apply(*m_latency, fd, portName ? portName : "");
    m_baudRate = baudRate;
    m_timeouts = kDriverTimeouts;
    ::tcflush(fd, TCIFLUSH);
    return PORT_OK;
}

namespace {

// 8N1 raw at the speed, without flow control; returns what puts back the line settings
// found (empty when they could not be read).
std::function<void()> SetLine(int fd, std::uint32_t baudRate) {
    std::function<void()> restore;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        restore = [fd, found = tio] { ::tcsetattr(fd, TCSANOW, &found); };
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        const speed_t speed = SpeedFor(baudRate);
        if (speed != B0) {
            ::cfsetispeed(&tio, speed);
            ::cfsetospeed(&tio, speed);
        }
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return restore;
}

} // namespace

void CSerialPort::Close() {
    if (m_hComm != kInvalidPortHandle) {
        const int fd = static_cast<int>(m_hComm);
        ::tcflush(fd, TCIFLUSH);
        // The line as Open found it, after every session: a tty keeps its settings when
        // closed, and the next program to open it expects its own (a blocking reader
        // would see end-of-file at once with "min 0").
        if (m_restoreLine) {
            m_restoreLine();
        }
        m_lowLatency.Undo(*m_latency);
        // A pseudo-terminal whose far end stays open would keep the exclusive flag.
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    m_hComm = kInvalidPortHandle;
    m_restoreLine = nullptr;
}

int CSerialPort::ReadBlock(std::uint8_t* buf, int n) {
    if (m_hComm == kInvalidPortHandle) {
        return PORT_NOT_OPEN;
    }
    if (n <= 0) {
        return PORT_READ_ERROR;
    }
    if (n > kMaxBlock) {
        n = kMaxBlock;
    }
    const int fd = static_cast<int>(m_hComm);
    const auto start = Clock::now();
    const auto totalDeadline =
        start + Millis(m_timeouts.ReadTotalMultiplier * static_cast<std::uint32_t>(n) +
                       m_timeouts.ReadTotalConstant);
    std::uint8_t staging[kMaxBlock];
    int got = 0;
    auto deadline = totalDeadline;
    while (got < n) {
        const short ev = WaitReadable(fd, deadline);
        if (ev == 0) {
            break; // total or interval time-out
        }
        if ((ev & POLLIN) == 0) {
            m_deviceLeft = true; // POLLHUP, POLLERR or POLLNVAL alone
            break;
        }
        const ssize_t r = ::read(fd, staging + got, static_cast<size_t>(n - got));
        if (r > 0) {
            got += static_cast<int>(r);
            // After the first byte, 50 ms of silence end the read.
            if (m_timeouts.ReadInterval != 0) {
                deadline = std::min(totalDeadline, Clock::now() + Millis(m_timeouts.ReadInterval));
            }
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        // Hang-up (the device unplugged, the far end of a pseudo-terminal closed): poll
        // says POLLHUP or POLLERR, or the read gives end-of-file or EIO. Nothing more
        // will come; the bytes that came before it are still delivered.
        m_deviceLeft = true;
        break;
    }
    if (got == 0 && m_deviceLeft) {
        return PORT_DEVICE_LEFT;
    }
    if (got == 0) {
        return PORT_READ_ERROR;
    }
    std::copy(staging, staging + got, buf);
    m_lastReadCount = got;
    return PORT_OK;
}

int CSerialPort::ReadByte(std::uint8_t& b) {
    if (m_hComm == kInvalidPortHandle) {
        return PORT_NOT_OPEN;
    }
    std::uint8_t one = 0;
    if (const int r = ReadBlock(&one, 1); r != PORT_OK) {
        return r == PORT_DEVICE_LEFT ? r : PORT_READ_ERROR;
    }
    b = one;
    return PORT_OK;
}

namespace {

// Errors of a write or poll that say the line hung up, not that it is busy.
bool HungUp(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

// Writes all n bytes unless the write time-out passes or the line fails, then waits
// until they have left. Returns the number written; `hungUp` is set when the line hung up.
int WriteAll(int fd, const std::uint8_t* buf, int n, const CommTimeouts& t, bool& hungUp) {
    const auto deadline =
        Clock::now() +
        Millis(t.WriteTotalMultiplier * static_cast<std::uint32_t>(n) + t.WriteTotalConstant);
    int done = 0;
    while (done < n) {
        const ssize_t r = ::write(fd, buf + done, static_cast<size_t>(n - done));
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 && errno != EAGAIN) {
            hungUp = hungUp || HungUp(errno);
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<Millis>(deadline - now).count() + 1;
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            hungUp = true;
            break;
        }
    }
    if (done > 0) {
        ::tcdrain(fd);
    }
    return done;
}

} // namespace

int CSerialPort::WriteByte(int value) {
    if (m_hComm == kInvalidPortHandle) {
        return PORT_NOT_OPEN;
    }
    const std::uint8_t b = static_cast<std::uint8_t>(value & 0xFF);
    if (WriteAll(static_cast<int>(m_hComm), &b, 1, m_timeouts, m_deviceLeft) == 1) {
        return PORT_OK;
    }
    return m_deviceLeft ? PORT_DEVICE_LEFT : PORT_WRITE_ERROR;
}

int CSerialPort::WriteBlock(const std::uint8_t* buf, int n) {
    if (m_hComm == kInvalidPortHandle) {
        return PORT_NOT_OPEN;
    }
    if (n <= 0) {
        return PORT_WRITE_ERROR;
    }
    const int written = WriteAll(static_cast<int>(m_hComm), buf, n, m_timeouts, m_deviceLeft);
    if (written != 0) {
        return written;
    }
    return m_deviceLeft ? PORT_DEVICE_LEFT : PORT_WRITE_ERROR;
}

void CSerialPort::Purge() {
    if (m_hComm != kInvalidPortHandle) {
        ::tcflush(static_cast<int>(m_hComm), TCIFLUSH);
    }
}

namespace {

// Puts back a port's line as Close does and closes it.
void CloseListener(int fd, const std::function<void()>& restore,
                   kendral::LowLatencyRequest& latency, kendral::LatencyDriver& driver) {
    ::tcflush(fd, TCIFLUSH);
    if (restore) {
        restore();
    }
    latency.Undo(driver);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

} // namespace

int CSerialPort::ListenTogether(const std::vector<std::string>& names, std::uint8_t expected,
                                std::uint32_t baudRate, std::int32_t tries,
                                kendral::ProbeAnswer answer, std::vector<bool>& heard) {
    Close();
    const std::size_t n = names.size();
    heard.assign(n, false);
    if (n == 0 || baudRate == 0) {
        return -1;
    }
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        paths.push_back("/dev/" + name);
    }
    // One look at the other programs for every port.
    const auto holders = m_holders.FindAll(paths, m_holderSearch);

    // Each port is read as TimedReadByte reads it: `tries` reads of one byte, each ending
    // at the driver's time-out or at the byte that came.
    const Millis readMs(kDriverTimeouts.ReadTotalMultiplier + kDriverTimeouts.ReadTotalConstant);
    struct Listener {
        int fd = -1;
        std::function<void()> restore;
        kendral::LowLatencyRequest latency;
        std::int32_t reads = 0;    // reads begun
        Clock::time_point readEnd; // the end of the read under way
        bool done = true;          // heard, silent to the end, or not open
    };
    std::vector<Listener> ports(n);
    for (std::size_t i = 0; i < n; ++i) {
        int failure = PORT_NOT_OPEN;
        Listener& p = ports[i];
        p.fd = OpenExclusive(
            paths[i], [&] { return holders[i].has_value(); }, failure);
        if (p.fd < 0) {
            continue;
        }
        p.restore = SetLine(p.fd, baudRate);
        p.latency.Apply(*m_latency, p.fd, names[i]);
        ::tcflush(p.fd, TCIFLUSH);
        if (tries > 0) {
            p.done = false;
            p.reads = 1;
            p.readEnd = Clock::now() + readMs;
        }
    }
    // A byte that came: the expected one ends the listening on the port, another one
    // uses up its read.
    const auto take = [&](Listener& p, std::size_t i, std::uint8_t b) {
        if (b == expected) {
            heard[i] = true;
            p.done = true;
        } else if (p.reads < tries) {
            ++p.reads;
            p.readEnd = Clock::now() + readMs;
        } else {
            p.done = true;
        }
    };
    // The port chosen (-1 for none), or -2 while that is not known yet.
    const auto decided = [&]() -> int {
        if (answer == kendral::ProbeAnswer::kFirst) {
            for (std::size_t i = 0; i < n; ++i) {
                if (heard[i]) {
                    return static_cast<int>(i);
                }
                if (!ports[i].done) {
                    return -2;
                }
            }
            return -1;
        }
        int chosen = -1;
        int count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!ports[i].done) {
                return -2;
            }
            if (heard[i] && ++count == 1) {
                chosen = static_cast<int>(i);
            }
        }
        return answer == kendral::ProbeAnswer::kFirstIfAlone && count == 1 ? chosen : -1;
    };

    std::vector<pollfd> waits;
    std::vector<std::size_t> which;
    int chosen = -2;
    while ((chosen = decided()) == -2) {
        const auto now = Clock::now();
        waits.clear();
        which.clear();
        auto wake = Clock::time_point::max();
        for (std::size_t i = 0; i < n; ++i) {
            Listener& p = ports[i];
            while (!p.done && now >= p.readEnd) { // a read ended in silence
                if (p.reads < tries) {
                    ++p.reads;
                    p.readEnd += readMs;
                } else {
                    p.done = true;
                }
            }
            if (!p.done) {
                waits.push_back({p.fd, POLLIN, 0});
                which.push_back(i);
                wake = std::min(wake, p.readEnd);
            }
        }
        if (waits.empty()) {
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
        if (::ppoll(waits.data(), waits.size(), &ts, nullptr) <= 0) {
            continue; // a read's time-out (or a signal): looked at again above
        }
        for (std::size_t k = 0; k < waits.size(); ++k) {
            Listener& p = ports[which[k]];
            if (waits[k].revents & POLLIN) {
                std::uint8_t buf[64];
                const ssize_t got = ::read(p.fd, buf, sizeof buf);
                for (ssize_t j = 0; j < got && !p.done; ++j) {
                    take(p, which[k], buf[j]);
                }
            } else if (waits[k].revents != 0) {
                // Hang-up or error: the line is dead and nothing will come on it.
                p.done = true;
            }
        }
    }

    for (std::size_t i = 0; i < n; ++i) {
        Listener& p = ports[i];
        if (p.fd < 0) {
            continue;
        }
        if (static_cast<int>(i) == chosen) {
            // The port chosen is this object's open port from now on.
            m_hComm = p.fd;
            m_restoreLine = std::move(p.restore);
            m_lowLatency = p.latency;
            m_baudRate = baudRate;
            m_timeouts = kDriverTimeouts;
        } else {
            CloseListener(p.fd, p.restore, p.latency, *m_latency);
        }
    }
    return chosen;
}

void CSerialPort::HoldPort(const std::string& name) {
    ReleasePort();
    const std::string path = "/dev/" + name;
    // Without the lock and without TIOCEXCL: the dialogues open the port as before.
    m_heldFd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_heldFd < 0) {
        return;
    }
    m_heldName = name;
    m_heldNode = kendral::IdentifyNode(path);
    m_heldLeft = false;
}

void CSerialPort::ReleasePort() {
    if (m_heldFd >= 0) {
        ::close(m_heldFd);
    }
    m_heldFd = -1;
    m_heldName.clear();
    m_heldNode = {};
    m_heldLeft = false;
}

bool CSerialPort::HeldDeviceLeft() const {
    if (m_heldFd < 0 || m_heldLeft) {
        return m_heldLeft;
    }
    pollfd p{m_heldFd, 0, 0};
    const bool hungUp = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    m_heldLeft = hungUp || kendral::IdentifyNode("/dev/" + m_heldName) != m_heldNode;
    return m_heldLeft;
}

} // namespace kendral
