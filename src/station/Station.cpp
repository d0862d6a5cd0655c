#include "station/Station.h"

#include "device/ConnectionWatch.h"
#include "package/PackageCheck.h"
#include "protocol/ModelTable.h"
#include "serial/CSerialPort.h"
#include "station/JsonValues.h"
#include "station/OutcomeReport.h"
#include "station/VersionsOutput.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#endif

using kendral::CSerialPort;

namespace kendral::station {

namespace device = kendral::device;

namespace {

// "2026-12-16T17:50:01Z"
std::string UtcTime(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &s);
#else
    gmtime_r(&s, &utc);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

// Whether the port's device node is there (a named port may come and go).
bool NodeExists(const std::string& port) {
#ifdef _WIN32
    (void)port;
    return true;
#else
    std::error_code ec;
    return std::filesystem::exists("/dev/" + port, ec);
#endif
}

} // namespace

std::optional<Bench> Bench::Open(const std::vector<std::string>& files, std::string& refusal) {
    Bench bench;
    for (const std::string& file : files) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
        BenchFile f;
        f.file = file;
        f.path = ec ? file : absolute.string();
        const PackageInspection inspection = InspectPackageIn(f.path, InspectionRules::Reparse);
        f.bytes = dl::ReadPackageBytes(f.path);
        if (inspection.outcome == InspectionOutcome::NotOpened || !f.bytes) {
            refusal =
                PackageUnreadable(file, WhyPackageCannotOpen(f.path).value_or("cannot be read"));
            return std::nullopt;
        }
        f.image = inspection.values.imagePackage == 1;
        f.model = inspection.fileModel.value_or(protocol::models::kNotRead);
        f.dbKind = inspection.dbKind.value_or(255);
        bench.m_files.push_back(std::move(f));
    }
    // Two files of one sort for one model: which of them the model takes is not known.
    for (const ModelPlan& plan : bench.Plan()) {
        for (const bool image : {true, false}) {
            std::vector<std::string> named;
            for (const std::size_t i : plan.files) {
                if (bench.m_files[i].image == image) {
                    named.push_back(bench.m_files[i].file);
                }
            }
            if (named.size() > 1) {
                refusal = std::string(image ? "two image packages" : "two GPS database files") +
                          " for the " + plan.name + ": " + named[0] + " and " + named[1] +
                          "; give one " + (image ? "image package" : "GPS database file") +
                          " per model";
                return std::nullopt;
            }
        }
    }
    return bench;
}

namespace {

// Whether a device of `model` takes the file: an image package by the download's model
// check, a database file by the kinds of GPS DB the model takes.
bool Takes(const BenchFile& f, int model) {
    namespace models = protocol::models;
    if (model == models::kNotRead) {
        return false;
    }
    if (f.image) {
        return models::CheckPackageModel(f.model, model) == models::PackageVerdict::kAccepted;
    }
    const models::DbVerdict v = models::CheckDbKind(model, f.dbKind);
    return v == models::DbVerdict::kCompareStamps || v == models::DbVerdict::kWriteWithoutComparing;
}

// The failed run of a device whose versions could not be read.
DeviceDownload VersionsNotRead(const device::DeviceVersions& before) {
    DeviceDownload d;
    d.before = before;
    d.model = before.modelText;
    d.outcome.end = dl::End::kVersionReadFailed;
    return d;
}

} // namespace

std::vector<std::size_t> Bench::For(int model) const {
    std::vector<std::size_t> images;
    std::vector<std::size_t> databases;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (Takes(m_files[i], model)) {
            (m_files[i].image ? images : databases).push_back(i);
        }
    }
    // A code outside the table may be taken by several packages: none is chosen.
    if (images.size() > 1) {
        images.clear();
    }
    images.insert(images.end(), databases.begin(), databases.end());
    return images;
}

std::vector<ModelPlan> Bench::Plan() const {
    std::vector<ModelPlan> plan;
    for (int code = 1; code < 64; ++code) {
        const std::optional<std::string> name = protocol::models::ModelName(code);
        if (!name) {
            continue;
        }
        ModelPlan p;
        p.model = static_cast<std::uint8_t>(code);
        p.name = *name;
        for (const bool image : {true, false}) {
            for (std::size_t i = 0; i < m_files.size(); ++i) {
                if (m_files[i].image == image && Takes(m_files[i], code)) {
                    p.files.push_back(i);
                }
            }
        }
        plan.push_back(std::move(p));
    }
    return plan;
}

const char* StationResultName(StationResult result) {
    switch (result) {
    case StationResult::kUpdated:
        return "updated";
    case StationResult::kCurrent:
        return "current";
    case StationResult::kNoPackage:
        return "no_package";
    case StationResult::kFailed:
        break;
    }
    return "failed";
}

const char* ActivityText(Activity activity) {
    switch (activity) {
    case Activity::kReadingVersions:
        break;
    case Activity::kReadingAgain:
        return "reading the versions again";
    }
    return "reading the versions";
}

std::vector<std::string> StationRecord::Written() const {
    std::vector<std::string> written;
    for (const FileRun& run : runs) {
        if (run.download.outcome.Completed() && !run.download.outcome.NothingToWrite()) {
            written.push_back(run.name);
        }
    }
    return written;
}

const DeviceDownload* StationRecord::Deciding() const {
    return runs.empty() ? nullptr : &runs.back().download;
}

nlohmann::json StationRecordJson(const StationRecord& r, bool dryRun) {
    const DeviceDownload* d = r.Deciding();
    const PortInfo& p = r.identity;
    nlohmann::json usb = nullptr;
    if (!p.vendorId.empty() || !p.productId.empty() || !p.serial.empty()) {
        usb = {{"vendor_id", TextOrNull(p.vendorId)},
               {"product_id", TextOrNull(p.productId)},
               {"serial", TextOrNull(p.serial)}};
    }
    const std::string devicePort = r.before.connected ? r.port : std::string();
    nlohmann::json parts = nlohmann::json::array();
    for (const FileRun& run : r.runs) {
        for (nlohmann::json part : PartsJson(run.download.outcome)) {
            part["file"] = run.name;
            parts.push_back(std::move(part));
        }
    }
    nlohmann::json error = nullptr;
    if (d != nullptr) {
        error = ErrorJson(*d);
    } else if (r.result == StationResult::kFailed) {
        error = ErrorJson(VersionsNotRead(r.before));
    }
    const dl::End end = d != nullptr ? d->outcome.end : dl::End::kVersionReadFailed;
    const bool ended = d != nullptr || r.result == StationResult::kFailed;
    nlohmann::json endCode = nullptr;
    nlohmann::json endText = nullptr;
    if (d != nullptr) {
        endCode = EndCode(*d, dryRun);
        endText = EndText(*d, dryRun);
    } else if (ended) {
        endCode = EndCode(end);
        endText = dl::MessageOf(end);
    }
    nlohmann::json out = {{"schema", kJsonSchema}, {"command", "station"}};
    out.update(
        {{"time", UtcTime(r.started)},
         {"port", r.port},
         {"usb", usb},
         {"model", r.before.model == protocol::models::kNotRead ? nlohmann::json(nullptr)
                                                                : TextOrNull(r.model)},
         {"before", VersionsJson(r.before, devicePort)},
         {"after", r.after ? VersionsJson(*r.after, devicePort) : nlohmann::json(nullptr)},
         {"files", r.Written()},
         {"parts", parts},
         {"result", dryRun && r.result == StationResult::kUpdated ? "to_update"
                                                                  : StationResultName(r.result)},
         {"end", endCode},
         {"end_text", endText},
         {"failure", r.result == StationResult::kFailed ? TextOrNull(r.sentence) : nullptr},
         {"error", error},
         {"dry_run", dryRun},
         {"seconds", std::round(r.seconds * 1000) / 1000}});
    return out;
}

// One port's watcher: a device that shows up is dealt with once, until it leaves.
class Station::PortWatch : public device::WatchHost {
  public:
    PortWatch(Station& station, std::size_t line, std::stop_token watch, std::stop_token write)
        : m_station(station), m_line(line), m_watch(std::move(watch)), m_write(std::move(write)) {}

    bool MayDeal() override { return !m_watch.stop_requested(); }

    bool DealWith(kendral::SerialLink& link, const std::string& port,
                  device::DeviceVersions& read) override {
        StationRecord record;
        m_station.Deal(m_line, port, record, m_write, link);
        read = record.after ? *record.after : record.before;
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

// The download's events of one line, passed on as the station's.
class LineEvents : public dl::DownloadEvents {
  public:
    LineEvents(StationEvents& events, std::size_t line) : m_events(events), m_line(line) {}
    void OnPlan(const dl::Plan& plan) override { m_events.OnPlan(m_line, plan); }
    void OnEvent(const dl::Event& e) override {
        m_events.OnEvent(m_line, e);
        if (e.step == dl::Step::kPartStart) {
            m_units = e.units;
            m_events.OnProgress(m_line, e.part, 0, m_units);
        } else if (e.step == dl::Step::kUnitAcked) {
            m_events.OnProgress(m_line, e.part, e.index + 1, m_units);
        }
    }

  private:
    StationEvents& m_events;
    std::size_t m_line;
    std::uint32_t m_units = 0;
};

} // namespace

Station::Station(Bench bench, RunChoices choices, std::shared_ptr<PortLister> ports,
                 StationEvents& events)
    : m_bench(std::move(bench)), m_choices(std::move(choices)), m_ports(std::move(ports)),
      m_events(events) {}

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
        std::vector<std::pair<std::size_t, std::string>> arrived;
        {
            std::lock_guard lock(m_lock);
            m_listed = listed;
            for (const std::string& port : listed) {
                if (std::find(m_watched.begin(), m_watched.end(), port) == m_watched.end()) {
                    arrived.emplace_back(m_watched.size(), port);
                    m_watched.push_back(port);
                    m_occupied.push_back(false);
                }
            }
        }
        for (const auto& [line, port] : arrived) {
            m_events.OnPort(line, port, IdentifyPort(port));
            m_threads.emplace_back([this, line = line, port = port, watch, write] {
#ifdef __linux__
                ::pthread_setname_np(::pthread_self(), "station"); // as top -H shows it
#endif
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
        pause.wait_for(held, watch, std::chrono::milliseconds(device::kWatchPauseMs),
                       [] { return false; });
    }
    for (std::thread& t : m_threads) {
        t.join();
    }
    m_threads.clear();
}

namespace {

// Whether a run on a device failed: it did not complete, or its check after writing
// found the device without what was written.
bool RunFailed(const DeviceDownload& d) {
    return !d.outcome.Completed() || (d.after && !d.Verified());
}

// The sentence of a failed run, without the line's end or a full stop.
std::string FailedSentence(const DeviceDownload& d) {
    std::ostringstream sentence;
    TellEnd(sentence, "", d);
    std::string s = sentence.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '.')) {
        s.pop_back();
    }
    return s;
}

} // namespace

void Station::Deal(std::size_t line, const std::string& port, StationRecord& record,
                   std::stop_token write, kendral::SerialLink& link) {
    ++m_busy;
    {
        std::lock_guard lock(m_lock);
        m_occupied[line] = true;
    }
    record.line = line;
    record.port = port;
    record.identity = IdentifyPort(port);
    record.started = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();

    // One device from its version read to the last file's check: another one that
    // appears under the port's name meanwhile ends the run as the device leaving.
    const FollowedDevice follow(link);
    m_events.OnActivity(line, Activity::kReadingVersions);
    record.before = device::ReadDeviceVersions(link);
    record.model = record.before.modelText;
    Arrival arrival;
    arrival.port = port;
    arrival.identity = record.identity;
    arrival.before = record.before;
    arrival.model = record.model;
    if (record.before.connected) {
        arrival.files = m_bench.For(record.before.model);
    }
    m_events.OnArrived(line, arrival);

    if (!record.before.connected) {
        record.result = StationResult::kFailed;
        record.sentence = FailedSentence(VersionsNotRead(record.before));
    } else if (arrival.files.empty()) {
        record.result = StationResult::kNoPackage;
        record.sentence = "no package for the " + record.model;
    } else {
        device::DeviceVersions known = record.before;
        bool wrote = false;
        for (const std::size_t file : arrival.files) {
            const BenchFile& f = m_bench.Files()[file];
            m_events.OnFile(line, file);
            RunChoices choices = m_choices;
            choices.file = f.path;
            LineEvents events(m_events, line);
            FileRun run;
            run.file = file;
            run.name = f.file;
            run.download =
                DownloadWith(link, choices, events, write, f.bytes, known, [&](const std::string&) {
                    m_events.OnActivity(line, Activity::kReadingAgain);
                });
            const DeviceDownload& d = run.download;
            const bool failed = RunFailed(d);
            wrote = wrote || !d.outcome.NothingToWrite();
            if (d.after) {
                record.after = d.after;
                known = *d.after;
            }
            record.runs.push_back(std::move(run));
            if (failed) {
                record.result = StationResult::kFailed;
                record.sentence = FailedSentence(record.runs.back().download);
                break;
            }
            // A stop before the next file is that run's: it fails, saying what was left.
            record.result = wrote ? StationResult::kUpdated : StationResult::kCurrent;
        }
    }
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    StationTotals totals;
    {
        std::lock_guard lock(m_lock);
        switch (record.result) {
        case StationResult::kUpdated:
            ++m_totals.updated;
            break;
        case StationResult::kCurrent:
            ++m_totals.current;
            break;
        case StationResult::kNoPackage:
            ++m_totals.noPackage;
            break;
        case StationResult::kFailed:
            ++m_totals.failed;
            break;
        }
        totals = m_totals;
    }
    m_events.OnFinished(line, record, totals);
    --m_busy;
}

void Station::Left(std::size_t line) {
    {
        std::lock_guard lock(m_lock);
        if (!m_occupied[line]) {
            return;
        }
        m_occupied[line] = false;
    }
    m_events.OnUnplugged(line);
}

} // namespace kendral::station
