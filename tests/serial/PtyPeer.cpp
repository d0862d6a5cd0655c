/*
 * Plays the device at the far end of a serial line: it opens a pseudo-terminal, gives out the
 * slave's name and talks through the master. An optional thread sends one byte periodically and
 * collects the port's writes.
 */
#include "PtyPeer.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PtyPeer::PtyPeer() {
    termios raw{};
    cfmakeraw(&raw);
    char name[64] = {};
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    std::string path = name;
    m_name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
}

PtyPeer::~PtyPeer() {
    // The sender uses the master, so it must end before the descriptor is closed.
    StopSending();
    if (m_master >= 0) {
        ::close(m_master);
    }
    if (m_slave >= 0) {
        ::close(m_slave);
    }
}

void PtyPeer::Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && m_master >= 0) {
        const ssize_t r = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
        } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            // The line is full: wait for room, at most 100 ms at a time, then write the rest.
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

void PtyPeer::StartSending(std::uint8_t byte, std::chrono::milliseconds period,
                           std::chrono::milliseconds firstDelay) {
    StopSending();
    m_sending = true;
    m_sender = std::thread([this, byte, period, firstDelay] {
        auto next = std::chrono::steady_clock::now() + firstDelay;
        while (m_sending) {
            std::this_thread::sleep_until(next);
            if (!m_sending) {
                break;
            }
            Send({byte});
            Received(); // keep the port's writes collected as they come
            // Counted from the planned time, so delays do not add up.
            next += period;
        }
    });
}

void PtyPeer::StopSending() {
    // The thread notices this after its current sleep, so the join can take up to a period.
    m_sending = false;
    if (m_sender.joinable()) {
        m_sender.join();
    }
}

std::vector<std::uint8_t> PtyPeer::Received() {
    // The test and the sender both collect.
    std::lock_guard<std::mutex> guard(m_lock);
    std::uint8_t buf[512];
    while (m_master >= 0) {
        const ssize_t r = ::read(m_master, buf, sizeof buf);
        if (r <= 0) {
            break;
        }
        m_received.insert(m_received.end(), buf, buf + r);
    }
    return m_received;
}

void PtyPeer::HangUp() {
    StopSending();
    if (m_master >= 0) {
        ::close(m_master);
        // Makes Send do nothing and keeps the destructor from closing the descriptor twice.
        m_master = -1;
    }
}
