#pragma once
// The connection watcher as an engine: it looks for the device on the ports of a line
// about twice a second, reads its versions once when it shows up and reports, pass by
// pass, whether it is missing ("searching"), there ("connected", with the port, the
// model and the versions) or there without answering "SWV" ("disconnected"). It knows
// no window: whoever runs it says before each pass whether the line is free, decides
// what "dealing with" a device that showed up means (the default is the version read)
// and hears the events.
#include "device/DeviceQueries.h"
#include "serial/SerialLink.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace kendral::device {

// The pause between two passes, on the line's clock.
inline constexpr std::uint32_t kWatchPauseMs = 500;

enum class WatchState {
    kSearching,    // no device answered discovery
    kConnected,    // the device answered, and its versions were read
    kDisconnected, // the device answered discovery, but not "SWV"
};

// What one pass found.
struct WatchEvent {
    WatchState state = WatchState::kSearching;
    std::string port; // where the device answered discovery; empty while searching
    // The last version read of the device that is there; none while searching.
    std::optional<DeviceVersions> versions;
    bool read = false; // this pass dealt with the device (read its versions)
};

// The side that runs the engine. Every hook is called on the engine's thread.
class WatchHost {
  public:
    virtual ~WatchHost() = default;

    enum class Turn {
        kWatch,      // a pass on the line
        kStandAside, // no pass this time (someone else has the line); pause and ask again
        kEnd,        // the watch ends
    };
    // Before each pass, with the host's flags read afresh.
    virtual Turn BeforePass() { return Turn::kWatch; }
    // After each pass that BeforePass let begin (also one that stood aside).
    virtual void AfterPass() {}
    // After discovery, before its result is used: false ends the pass there (the line
    // was taken meanwhile).
    virtual bool StillWatching() { return true; }

    // Whether the device still has to be dealt with when it answers. Set by the engine
    // whenever the device is missing; cleared when DealWith says it is done.
    virtual bool NeedsDealing() const { return m_needs.load(); }
    virtual void SetNeedsDealing(bool needs) { m_needs = needs; }
    // Whether the device that answered may be dealt with in this pass (false: the
    // device stays as it is until it has been missing once).
    virtual bool MayDeal() { return true; }
    // Deals with the device that answered discovery on `port`: by default reads its
    // versions. Returns true when it is done with (it is then left alone until it has
    // gone away); `read` holds the versions as read.
    virtual bool DealWith(SerialLink& link, const std::string& port, DeviceVersions& read);

    // One event per pass that got past discovery.
    virtual void OnWatch(const WatchEvent& event) = 0;

  private:
    std::atomic<bool> m_needs{true};
};

// How a pass looks for the device on the ports of the line's port lister.
enum class WatchDiscovery {
    // The search (protocol::SearchDevice): every port listened on together without
    // answering the probe, so that a device that stays is left at rest; when the device
    // is to be dealt with, the first port in the list on which it announced itself is
    // answered, and the dealing goes on from that discovery.
    kSearch,
    // The window's: the line's FindPort, which answers the probe on the port found (the
    // version read that follows finds the device again).
    kWindow,
};

// When the device counts as gone: at once when the line lists no port any more (its
// port has left the system), or after this many passes in a row without a probe.
struct WatchRules {
    int missesToLeave = 1;
    WatchDiscovery discovery = WatchDiscovery::kSearch;
};

// Runs passes until the host ends the watch or `stop` is requested; the first pass
// runs at once. Discovery, as the rules say, listens one read per port.
void RunConnectionWatch(SerialLink& link, WatchHost& host, std::stop_token stop,
                        WatchRules rules = {});

} // namespace kendral::device
