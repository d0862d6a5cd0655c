/*
 * Runs downloads on several serial ports side by side. Run lists the ports again and again and
 * starts one thread for each port it has not met before, with a link, a PortWatch and a progress
 * line of its own. The PortWatch hands a device that was found to Deal, which downloads, judges
 * the result and reports it, and calls Left once the port is being searched again. The threads
 * share the port lists, the occupied flags and the totals under m_lock. One stop token ends the
 * watching and another goes to the downloads.
 */
#include "cli/Station.h"

#include "cli/OutcomeReport.h"
#include "cli/VersionsOutput.h"
#include "device/ConnectionWatch.h"
#include "serial/CSerialPort.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace kendral::cli {

namespace device = kendral::device;

namespace {

// The width of the port in a line's label.
constexpr std::size_t kPortWidth = 10;

// The port's part of a line's label: the port and, when known, the USB serial number.
std::string LabelOf(const std::string& port, const PortInfo& identity) {
    std::string label = port;
    // Short names are padded so that the serial numbers line up: "ttyUSB0" gets three spaces. The
    // maximum keeps resize from cutting a name longer than the column.
    label.resize(std::max(kPortWidth, port.size()), ' ');
    if (!identity.serial.empty()) {
        label += "  " + identity.serial;
    }
    return label;
}

// "2026-12-16T17:50:01Z"
std::string UtcTime(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
#ifdef _WIN32
    // Both variants fill a struct of the caller instead of the shared one of gmtime, so threads do
    // not overwrite each other's time. Their arguments stand in opposite order.
    gmtime_s(&utc, &s);
#else
    gmtime_r(&s, &utc);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

nlohmann::json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

// Whether the port's device node is there (a named port may come and go).
bool NodeExists(const std::string& port) {
#ifdef _WIN32
    (void)port;
    return true;
#else
    std::error_code ec;
    // The overload with an error code does not throw; a failed lookup gives false, so the port
    // counts as absent for this pass.
    return std::filesystem::exists("/dev/" + port, ec);
#endif
}

} // namespace

const char* StationResultName(StationResult result) {
    switch (result) {
    case StationResult::kUpdated:
        return "updated";
    case StationResult::kCurrent:
        return "current";
    case StationResult::kFailed:
        break;
    }
    return "failed";
}

nlohmann::json StationRecordJson(const StationRecord& r, bool dryRun) {
    const DeviceDownload& d = r.download;
    const PortInfo& p = r.identity;
    nlohmann::json usb = nullptr;
    // Without ids and a serial number "usb" is null as a whole; with at least one of them it is an
    // object whose missing fields are null.
    if (!p.vendorId.empty() || !p.productId.empty() || !p.serial.empty()) {
        usb = {{"vendor_id", OrNull(p.vendorId)},
               {"product_id", OrNull(p.productId)},
               {"serial", OrNull(p.serial)}};
    }
    // In a dry run kUpdated means that writing would have been needed, hence "to_update"; the
    // other results keep their names. The seconds are rounded to milliseconds: 12.34567 becomes
    // 12.346.
    return {{"time", UtcTime(r.started)},
            {"port", r.port},
            {"usb", usb},
            {"model", OrNull(d.model)},
            {"before", VersionsJson(d.before, d.port)},
            {"after", d.after ? VersionsJson(*d.after, d.port) : nlohmann::json(nullptr)},
            {"parts", PartsJson(d.outcome)},
            {"result", dryRun && r.result == StationResult::kUpdated ? "to_update"
                                                                     : StationResultName(r.result)},
            {"end", EndCode(d.outcome.end)},
            {"end_text", dl::MessageOf(d.outcome.end)},
            {"failure", OrNull(r.failure)},
            {"error", ErrorJson(d)},
            {"dry_run", dryRun},
            {"seconds", std::round(r.seconds * 1000) / 1000}};
}

// One port's watcher: a device that shows up is dealt with once, until it leaves.
class Station::PortWatch : public device::WatchHost {
  public:
    PortWatch(Station& station, std::size_t line, std::stop_token watch, std::stop_token write)
        : m_station(station), m_line(line), m_watch(std::move(watch)), m_write(std::move(write)) {}

    // Only the watch token is asked here. Stopping the watch keeps new devices from being started,
    // while a download under way listens to the write token.
    bool MayDeal() override { return !m_watch.stop_requested(); }

    bool DealWith(kendral::SerialLink& link, const std::string& port,
                  device::DeviceVersions& read) override {
        StationRecord record;
        m_station.Deal(m_line, port, record, m_write, link);
        // Passes back the newest versions known: those read after the download, or those from
        // before it when there was no second reading.
        read = record.download.after ? *record.download.after : record.download.before;
        return true; // done with, whatever the outcome: not again until it has left
    }

    void OnWatch(const device::WatchEvent& e) override {
        if (e.state == device::WatchState::kSearching) {
            m_station.Left(m_line);
        }
    }

  private:
    Station& m_station;
    std::size_t m_line;
    std::stop_token m_watch;
    std::stop_token m_write;
};

namespace {

// The one port of a port's watcher, while the station lists it.
class ListedPort : public PortLister {
  public:
    ListedPort(std::function<bool(const std::string&)> listed, std::string port)
        : m_listed(std::move(listed)), m_port(std::move(port)) {}
    // Asks the station anew at each call, so a port that disappears yields an empty list. The
    // watcher's link is thus offered its own port or none, never the port of another thread.
    std::vector<std::string> ListPorts() override {
        if (!m_listed(m_port)) {
            return {};
        }
        return {m_port};
    }

  private:
    std::function<bool(const std::string&)> m_listed;
    std::string m_port;
};

} // namespace

// The progress display is kept by reference and used by the threads, so it has to outlive the
// station.
Station::Station(RunChoices choices, dl::PackageBytes bytes, std::shared_ptr<PortLister> ports,
                 MultiProgress& progress, std::function<void(const StationRecord&)> dealt)
    : m_choices(std::move(choices)), m_bytes(std::move(bytes)), m_ports(std::move(ports)),
      m_progress(progress), m_dealt(std::move(dealt)) {}

// Destroying a joinable std::thread ends the program, so threads left over when Run did not reach
// its own joins are waited for here. The destructor requests no stop: the watch token has to be
// stopped for the wait to end.
Station::~Station() {
    for (std::thread& t : m_threads) {
        if (t.joinable()) {
            t.join();
        }
    }
}

StationTotals Station::Totals() const {
    std::lock_guard lock(m_lock);
    return m_totals;
}

bool Station::Listed(const std::string& port) {
    std::lock_guard lock(m_lock);
    return std::find(m_listed.begin(), m_listed.end(), port) != m_listed.end();
}

// Blocks until `watch` is stopped and the watcher threads have finished, which includes a download
// still running.
void Station::Run(std::stop_token watch, std::stop_token write) {
    std::mutex pauseLock;
    std::condition_variable_any pause;
    while (!watch.stop_requested()) {
        std::vector<std::string> listed;
        for (const std::string& port : m_ports->ListPorts()) {
            if (NodeExists(port)) {
                listed.push_back(port);
            }
        }
        std::vector<std::string> arrived;
        {
            std::lock_guard lock(m_lock);
            // m_listed is replaced on each pass, while m_watched only grows. A port that goes away
            // and returns therefore keeps its thread and its line instead of getting a second one.
            m_listed = listed;
            for (const std::string& port : listed) {
                if (std::find(m_watched.begin(), m_watched.end(), port) == m_watched.end()) {
                    m_watched.push_back(port);
                    // Deal and Left index this flag by the progress line, so lines have to be
                    // added in the order in which the ports enter m_watched.
                    m_occupied.push_back(false);
                    arrived.push_back(port);
                }
            }
        }
        for (const std::string& port : arrived) {
            const std::size_t line =
                m_progress.AddLine(LabelOf(port, IdentifyPort(port)), "waiting");
            // Port, line and tokens are captured by value, because the thread outlives this pass
            // of the loop.
            m_threads.emplace_back([this, line, port, watch, write] {
                CSerialPort link;
                link.SetPortLister(std::make_shared<ListedPort>(
                    [this](const std::string& name) { return Listed(name); }, port));
                PortWatch host(*this, line, watch, write);
                device::RunConnectionWatch(link, host, watch,
                                           device::WatchRules{kStationPassesToLeave});
            });
        }
        // The ports are listed again at the pace of the watchers' passes.
        std::unique_lock held(pauseLock);
        // The predicate is always false, so the wait ends by time or at once by a stop request,
        // not by a stray wake-up.
        pause.wait_for(held, watch, std::chrono::milliseconds(device::kWatchPauseMs),
                       [] { return false; });
    }
    for (std::thread& t : m_threads) {
        t.join();
    }
    m_threads.clear();
}

void Station::Deal(std::size_t line, const std::string& port, StationRecord& record,
                   std::stop_token write, kendral::SerialLink& link) {
    ++m_busy;
    {
        std::lock_guard lock(m_lock);
        // Set before the download starts, so that Left knows that this line had a device to report
        // as unplugged.
        m_occupied[line] = true;
    }
    record.port = port;
    record.identity = IdentifyPort(port);
    record.started = std::chrono::system_clock::now();
    // The duration is taken from the steady clock, as the system clock used for the start time may
    // be set while the download runs.
    const auto start = std::chrono::steady_clock::now();

    const std::string label = LabelOf(port, record.identity);
    m_progress.Restart(line);
    m_progress.SetLabel(line, label);
    MultiProgress::Sink sink(m_progress, line);
    record.download = DownloadOn(
        link, m_choices, sink, write, m_bytes,
        [&](const std::string& state) { m_progress.SetState(line, state); },
        [&](const device::DeviceVersions& v) {
            m_progress.SetLabel(line, label + "  " + v.modelText);
        });
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const DeviceDownload& d = record.download;
    std::string state;
    // A completed run still fails when versions were read afterwards and do not verify. Without a
    // second reading, as `after` is then empty, completion alone is enough.
    if (!d.outcome.Completed() || (d.after && !d.Verified())) {
        record.result = StationResult::kFailed;
        std::ostringstream sentence;
        // With an empty `who` and no trace command this yields the bare sentence, whose ending
        // ".\n" is stripped below.
        TellEnd(sentence, "", d);
        record.failure = sentence.str();
        // One style with the JSON's sentences: no full stop at the end.
        while (!record.failure.empty() &&
               (record.failure.back() == '\n' || record.failure.back() == ' ' ||
                record.failure.back() == '.')) {
            record.failure.pop_back();
        }
        state = "failed: " + record.failure;
    } else if (d.outcome.NothingToWrite()) {
        record.result = StationResult::kCurrent;
        state = "already current";
    } else {
        record.result = StationResult::kUpdated;
        state = m_choices.dryRun ? "would be updated (dry run)" : "done";
    }
    {
        std::lock_guard lock(m_lock);
        switch (record.result) {
        case StationResult::kUpdated:
            ++m_totals.updated;
            break;
        case StationResult::kCurrent:
            ++m_totals.current;
            break;
        case StationResult::kFailed:
            ++m_totals.failed;
            break;
        }
    }
    m_progress.SetState(line, state);
    // Called on the port's own thread and without m_lock, so the callback may run for several
    // ports at once and has to do its own locking. The device still counts in m_busy until it
    // returns.
    if (m_dealt) {
        m_dealt(record);
    }
    --m_busy;
}

void Station::Left(std::size_t line) {
    {
        std::lock_guard lock(m_lock);
        // Searching is also reported for a port that had no device dealt with; its line keeps its
        // text. Clearing the flag makes repeated reports harmless until the next Deal.
        if (!m_occupied[line]) {
            return;
        }
        m_occupied[line] = false;
    }
    m_progress.SetState(line, "unplugged");
}

} // namespace kendral::cli
