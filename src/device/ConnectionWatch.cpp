#include "device/ConnectionWatch.h"

#include "protocol/Wire.h"

namespace kendral::device {

bool WatchHost::DealWith(SerialLink& link, const std::string&, DeviceVersions& read) {
    read = ReadDeviceVersions(link);
    return read.connected;
}

namespace {

class Watch {
  public:
    Watch(SerialLink& link, WatchHost& host, WatchRules rules)
        : m_link(link), m_host(host), m_rules(rules) {}

    // The window's discovery, or the search: PORT_OK with the port where the device
    // announced itself, PORT_NO_PORTS when none is listed, else PORT_NOT_OPEN.
    int Discover(std::string& port) {
        if (m_rules.discovery == WatchDiscovery::kWindow) {
            const int result = m_link.FindPort(protocol::kProbeByte, protocol::kProbeBaud,
                                               protocol::kQueryProbeTries);
            port = m_link.m_currentPort;
            return result;
        }
        std::vector<std::string> ports = m_link.GetPortLister().ListPorts();
        if (ports.size() > SerialLink::kMaxPortNames) {
            ports.resize(SerialLink::kMaxPortNames);
        }
        m_link.m_portNames = ports;
        if (ports.empty()) {
            return PORT_NO_PORTS;
        }
        // Answered only when the device is to be dealt with at once.
        const bool deal = m_host.NeedsDealing() && m_host.MayDeal();
        const SearchResult found =
            protocol::SearchDevice(m_link, ports, deal ? ProbeAnswer::kFirst : ProbeAnswer::kNone);
        if (found.heard.empty()) {
            return PORT_NOT_OPEN;
        }
        port = deal ? found.answered : found.heard.front();
        if (!deal) {
            m_link.m_currentPort = port;
        }
        return PORT_OK;
    }

    void Pass() {
        std::string port;
        const int result = Discover(port);
        if (!m_host.StillWatching()) {
            m_link.ForgetSearchAnswer(); // no dialogue follows the search
            return;
        }
        if (result != PORT_OK) {
            // A port that is no longer listed has taken its device with it; a silent
            // one counts as gone after the rule's number of passes.
            if (result != PORT_NO_PORTS && ++m_misses < m_rules.missesToLeave && m_last) {
                return;
            }
            m_last.reset();
            m_host.SetNeedsDealing(true);
            m_host.OnWatch(WatchEvent{WatchState::kSearching, {}, std::nullopt, false});
            return;
        }
        m_misses = 0;
        if (m_host.NeedsDealing()) {
            if (!m_host.MayDeal()) {
                m_link.ForgetSearchAnswer();
                return;
            }
            DeviceVersions read;
            const bool done = m_host.DealWith(m_link, port, read);
            if (done) {
                m_host.SetNeedsDealing(false);
            }
            m_last = read;
            m_host.OnWatch(
                WatchEvent{read.connected ? WatchState::kConnected : WatchState::kDisconnected,
                           port, read, true});
            return;
        }
        m_host.OnWatch(WatchEvent{m_last && !m_last->connected ? WatchState::kDisconnected
                                                               : WatchState::kConnected,
                                  port, m_last, false});
    }

  private:
    SerialLink& m_link;
    WatchHost& m_host;
    WatchRules m_rules;
    int m_misses = 0;
    std::optional<DeviceVersions> m_last;
};

} // namespace

void RunConnectionWatch(SerialLink& link, WatchHost& host, std::stop_token stop, WatchRules rules) {
    Watch watch(link, host, rules);
    for (;;) {
        if (stop.stop_requested()) {
            return;
        }
        const WatchHost::Turn turn = host.BeforePass();
        if (turn == WatchHost::Turn::kEnd) {
            return;
        }
        if (turn == WatchHost::Turn::kWatch) {
            watch.Pass();
        }
        host.AfterPass();
        // The pause before the next pass; a stop request ends it at once.
        if (!link.IdlePause(kWatchPauseMs, stop)) {
            return;
        }
    }
}

} // namespace kendral::device
