// The operations every link shares: timed reads and port discovery.
#include "serial/SerialLink.h"

#include <algorithm>

namespace kendral {

namespace {

constexpr std::uint32_t kSettleMs = 100; // pause after listing, before the first open

// Retries a read until it delivers or the time-out has passed. Each read waits in the
// driver (its own time-out); a closed port answers at once, so the rest of the
// time-out is slept instead of spun away. A line that hung up ends the wait at once.
template <typename Read> bool RetryUntil(SerialLink& link, std::uint32_t timeoutMs, Read read) {
    const std::uint32_t start = link.Tick();
    while (static_cast<std::uint32_t>(link.Tick() - start) < timeoutMs) {
        const int r = read();
        if (r == PORT_OK) {
            return true;
        }
        if (r == PORT_DEVICE_LEFT) {
            return false; // nothing more will come: the device left the line
        }
        if (r == PORT_NOT_OPEN) {
            const std::uint32_t elapsed = link.Tick() - start;
            if (elapsed < timeoutMs) {
                link.Pause(timeoutMs - elapsed);
            }
        }
    }
    return false;
}

} // namespace

SerialLink::SerialLink() : m_lister(std::make_shared<SystemPortLister>()) {}

void SerialLink::SetPortLister(std::shared_ptr<PortLister> lister) {
    m_lister = lister ? std::move(lister) : std::make_shared<SystemPortLister>();
}

bool SerialLink::TimedReadByte(std::uint32_t timeoutMs, std::uint8_t& b) {
    return RetryUntil(*this, timeoutMs, [&] { return ReadByte(b); });
}

bool SerialLink::TimedReadBlock(std::uint32_t timeoutMs, std::uint8_t* buf, int n) {
    return RetryUntil(*this, timeoutMs, [&] { return ReadBlock(buf, n); });
}

bool SerialLink::OpenAndListen(const std::string& name, std::uint8_t expected,
                               std::uint32_t baudRate, std::int32_t tries) {
    if (Open(name.c_str(), baudRate) != PORT_OK) {
        return false; // missing, or held by another program
    }
    for (std::int32_t i = 0; i < tries; ++i) {
        std::uint8_t b = 0;
        if (TimedReadByte(kListenReadMs, b) && b == expected) {
            return true;
        }
    }
    CloseAndRestore();
    return false;
}

bool SerialLink::HearsOn(const std::string& name, std::uint8_t expected, std::uint32_t baudRate,
                         std::int32_t tries) {
    if (!OpenAndListen(name, expected, baudRate, tries)) {
        return false;
    }
    CloseAndRestore();
    return true;
}

int SerialLink::ListenOnPorts(const std::vector<std::string>& names, std::uint8_t expected,
                              std::uint32_t baudRate, std::int32_t tries, ProbeAnswer answer,
                              std::vector<bool>& heard) {
    if (names.size() > 1 && ListensTogether()) {
        return ListenTogether(names, expected, baudRate, tries, answer, heard);
    }
    return ListenInTurn(names, expected, baudRate, tries, answer, heard);
}

int SerialLink::ListenTogether(const std::vector<std::string>& names, std::uint8_t expected,
                               std::uint32_t baudRate, std::int32_t tries, ProbeAnswer answer,
                               std::vector<bool>& heard) {
    return ListenInTurn(names, expected, baudRate, tries, answer, heard);
}

int SerialLink::ListenInTurn(const std::vector<std::string>& names, std::uint8_t expected,
                             std::uint32_t baudRate, std::int32_t tries, ProbeAnswer answer,
                             std::vector<bool>& heard) {
    heard.assign(names.size(), false);
    int chosen = -1;
    int count = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!OpenAndListen(names[i], expected, baudRate, tries)) {
            continue;
        }
        heard[i] = true;
        if (++count == 1) {
            chosen = static_cast<int>(i);
        }
        if (answer == ProbeAnswer::kFirst) {
            return chosen; // left open
        }
        CloseAndRestore();
    }
    if (answer != ProbeAnswer::kFirstIfAlone || count != 1) {
        return -1;
    }
    // One port at a time: the one chosen is opened again and listened on once more.
    return OpenAndListen(names[static_cast<std::size_t>(chosen)], expected, baudRate, tries)
               ? chosen
               : -1;
}

void SerialLink::AnswerProbe() {
    WriteByte(kProbeAnswer);
    WriteByte(kProbeAnswer);
    WriteByte(kProbeAnswer);
    Close();
    NoteFollowedPort();
}

void SerialLink::NoteFollowedPort() {
    if (m_following > 0 && m_followedPort.empty() && !m_currentPort.empty()) {
        m_followedPort = m_currentPort;
        HoldPort(m_followedPort);
    }
}

void SerialLink::FollowDevice() {
    if (m_following++ == 0) {
        m_followedPort.clear();
    }
}

void SerialLink::StopFollowing() {
    if (m_following > 0 && --m_following == 0) {
        m_followedPort.clear();
        ReleasePort();
    }
}

SearchResult SerialLink::Search(const std::vector<std::string>& names, std::uint8_t expected,
                                std::uint32_t baudRate, std::int32_t tries, ProbeAnswer answer) {
    m_searchAnswered = false;
    std::vector<bool> heard;
    const int chosen = ListenOnPorts(names, expected, baudRate, tries, answer, heard);
    SearchResult r;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (heard[i]) {
            r.heard.push_back(names[i]);
        }
    }
    if (chosen >= 0) {
        r.answered = names[static_cast<std::size_t>(chosen)];
        m_currentPort = r.answered;
        AnswerProbe();
        m_searchAnswered = true;
    }
    return r;
}

int SerialLink::FindPort(std::uint8_t expected, std::uint32_t baudRate, std::int32_t tries,
                         std::int32_t rememberedTries) {
    if (m_searchAnswered) {
        // The search before it found the device and answered it: this is the discovery
        // of the dialogue that follows.
        m_searchAnswered = false;
        NoteFollowedPort();
        return PORT_OK;
    }
    if (!m_followedPort.empty()) {
        // The device the run follows is where the run found it.
        Pause(kSettleMs);
        if (!OpenAndListen(m_followedPort, expected, baudRate,
                           rememberedTries < 0 ? tries : rememberedTries)) {
            return PORT_NOT_OPEN;
        }
        m_currentPort = m_followedPort;
        AnswerProbe();
        return PORT_OK;
    }
    std::vector<std::string> listed = m_lister->ListPorts();
    if (listed.size() > kMaxPortNames) {
        listed.resize(kMaxPortNames);
    }
    m_portNames = std::move(listed);
    if (m_portNames.empty()) {
        return PORT_NO_PORTS;
    }

    Pause(kSettleMs);

    // The port where the device answered last time is tried first, while it is still
    // among the ports to search (a new lister may name other ports only).
    if (!m_currentPort.empty() &&
        std::find(m_portNames.begin(), m_portNames.end(), m_currentPort) != m_portNames.end()) {
        const std::string remembered = m_currentPort;
        if (OpenAndListen(remembered, expected, baudRate,
                          rememberedTries < 0 ? tries : rememberedTries)) {
            AnswerProbe();
            return PORT_OK;
        }
    }

    // Then every listed port, all of them listened on together; the first in the list
    // on which the byte came is the one found, as though they had been tried in turn.
    std::vector<bool> heard;
    const int found =
        ListenOnPorts(m_portNames, expected, baudRate, tries, ProbeAnswer::kFirst, heard);
    if (found >= 0) {
        m_currentPort = m_portNames[static_cast<std::size_t>(found)];
        AnswerProbe();
        return PORT_OK;
    }
    return PORT_NOT_OPEN;
}

} // namespace kendral
