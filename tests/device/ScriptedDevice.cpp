/*
 * Plays the device end of a serial line: it opens a pseudo-terminal, offers the slave's name as
 * the port to open, and lets a script talk through the master descriptor on its own thread.
 * Probing takes bytes without recording them, while reading appends them to a list under a lock,
 * so a test can copy that list while the script still runs. Destruction waits for the script
 * before closing the descriptors it uses.
 */
#include "ScriptedDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

ScriptedDevice::ScriptedDevice() {
    termios raw{};
    ::cfmakeraw(&raw);
    char name[64] = {};
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    const std::string path = name;
    // "/dev/pts/3" becomes "pts/3"; a name without the prefix is kept whole.
    m_name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
}

ScriptedDevice::~ScriptedDevice() {
    Join();
    ::close(m_master);
    ::close(m_slave);
}

void ScriptedDevice::Run(std::function<void(ScriptedDevice&)> script) {
    m_thread = std::thread([this, script = std::move(script)] { script(*this); });
}

void ScriptedDevice::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ScriptedDevice::Send(const Bytes& bytes) {
    std::size_t done = 0;
    // A partial write moves on by what was taken. A full buffer or a signal leads to a wait of up
    // to 100 ms for room; other errors end the send early.
    while (done < bytes.size()) {
        const ssize_t r = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
        } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

ScriptedDevice::Bytes ScriptedDevice::Read(std::size_t n, std::chrono::milliseconds timeout) {
    Bytes out;
    const auto deadline = Clock::now() + timeout;
    while (out.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::uint8_t b = 0;
        if (::read(m_master, &b, 1) == 1) {
            out.push_back(b);
        }
    }
    // Taken after the waiting is over, so ReceivedAfterProbe is not held up by a long timeout.
    std::lock_guard lock(m_lock);
    m_received.insert(m_received.end(), out.begin(), out.end());
    return out;
}

ScriptedDevice::Bytes ScriptedDevice::ReadUntilQuiet(std::chrono::milliseconds quiet) {
    Bytes out;
    for (;;) {
        const Bytes b = Read(1, quiet);
        if (b.empty()) {
            return out;
        }
        out.push_back(b[0]);
    }
}

bool ScriptedDevice::AnswerProbe(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int answers = 0;
    while (Clock::now() < deadline) {
        Send(Bytes{0xFD});
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        std::uint8_t b = 0;
        while (::read(m_master, &b, 1) == 1) {
            // The three must come in a row: FE FE 00 FE leaves the count at 1. The count survives
            // a poll, so the answer may arrive in pieces.
            answers = b == 0xFE ? answers + 1 : 0;
            if (answers == 3) {
                return true;
            }
        }
    }
    return false;
}

ScriptedDevice::Bytes ScriptedDevice::ReceivedAfterProbe() const {
    std::lock_guard lock(m_lock);
    return m_received;
}
