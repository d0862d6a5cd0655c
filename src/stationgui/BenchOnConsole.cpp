// The bench interface (Bench.h) carried out on the bench pieces that the console's
// `station` is made of (cli/): the run on one device (DownloadOn), its report line and
// its sentence, the port's USB identity. This file is the one place the window reaches
// them; the rule of the bench is the console's (cli/Station.h): a device dealt with is
// left alone until it has left.
#include "stationgui/Bench.h"

#include "cli/DeviceDownload.h"
#include "cli/OutcomeReport.h"
#include "cli/PortInfo.h"
#include "cli/Station.h"
#include "device/ConnectionWatch.h"
#include "download/PackageFile.h"
#include "package/PackageCheck.h"
#include "package/PackageReport.h"
#include "protocol/ModelTable.h"
#include "serial/CSerialPort.h"
#include "serial/PortLister.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace kendral::stationgui {

namespace cli = kendral::cli;
namespace device = kendral::device;
namespace dl = kendral::download;
namespace models = kendral::protocol::models;

namespace {

// The model codes the table names, in its order.
std::vector<int> NamedModels() {
    // Tries codes 1 to 63 and keeps those ModelName knows, so gaps in the table give no plan line.
    std::vector<int> codes;
    for (int code = 1; code < 64; ++code) {
        if (models::ModelName(code)) {
            codes.push_back(code);
        }
    }
    return codes;
}

// What the bench keeps of an inspected file. The model codes may include ones the table does not
// name; RefuseFiles skips those.
struct FileFacts {
    std::string path;
    bool image = true; // false: a database file
    std::vector<int> models;
};

FileFacts FactsOf(const std::string& path) {
    const PackageReport report = InspectPackageFile(path);
    FileFacts f;
    f.path = path;
    f.image = report.values.imagePackage;
    f.models = report.acceptingDeviceModels;
    return f;
}

// Image packages before database files, each group in the order given.
std::vector<FileFacts> Ordered(const std::vector<std::string>& files) {
    std::vector<FileFacts> facts;
    for (const std::string& f : files) {
        facts.push_back(FactsOf(f));
    }
    // The partition must be stable: db1, img1, db2, img2 becomes img1, img2, db1, db2, and Deal
    // writes in that order.
    std::stable_partition(facts.begin(), facts.end(), [](const FileFacts& f) { return f.image; });
    return facts;
}

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// "12.40.7,20240115" as the version read shows it.
std::string VersionsText(const device::DeviceVersions& v) {
    // The parts carry their own punctuation. With nothing read the result is empty, which Deal
    // uses to see that no earlier versions are on the tile.
    return v.uiText + v.dspText + v.gpsText + v.dbText;
}

// A named port may be listed before its device node exists. The error_code form turns a failed
// check into false instead of an exception on the bench's thread.
bool NodeExists(const std::string& port) {
    std::error_code ec;
    return std::filesystem::exists("/dev/" + port, ec);
}

// The one port of a port's watcher, while the bench lists it.
class ListedPort : public PortLister {
  public:
    // Asks the bench on each listing instead of the system, so a port dropped from the bench's
    // last pass looks gone to its own watcher too.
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

// Start launches one main thread (Run), which lists the ports and starts one more thread for each
// new port (WatchPort). Those threads share the lines, totals and port lists under m_lock, while
// the files and callbacks are set before the threads begin. Two stop sources keep "begin no
// device" apart from "stop the writes".
class ConsoleBench : public Bench {
  public:
    ConsoleBench(const BenchSetup& setup, std::ofstream report)
        : m_files(Ordered(setup.files)), m_report(std::move(report)) {
        for (const FileFacts& f : m_files) {
            // The bytes are read once, before any port thread exists, and Deal hands them to each
            // run of that file.
            m_bytes[f.path] = dl::ReadPackageBytes(f.path);
        }
        // Named ports replace the system's list altogether; the extra ports count only when none
        // is named.
        if (!setup.ports.empty()) {
            m_ports = std::make_shared<FixedPortLister>(setup.ports);
        } else {
            m_ports = std::make_shared<SystemPortLister>(setup.extra);
        }
    }
    // Both stops must come before Join, which would otherwise wait for as long as the bench runs.
    // The threads use this object's members, so they must have ended before those are destroyed.
    ~ConsoleBench() override {
        Stop();
        StopWrites();
        Join();
    }

    void Start(std::function<void(const Tile&)> tile, std::function<void()> ended) override {
        // The callbacks are stored before the thread starts, since the threads read them without a
        // lock. Start is for one call per bench: assigning to m_main while it is joinable would
        // terminate the process.
        m_tile = std::move(tile);
        m_ended = std::move(ended);
        m_main = std::thread([this] { Run(); });
    }
    void Stop() override { m_watch.request_stop(); }
    void StopWrites() override { m_write.request_stop(); }
    int Busy() const override { return m_busy.load(); }
    BenchTotals Totals() const override {
        std::lock_guard lock(m_lock);
        return m_totals;
    }
    // Must not be called from the tile or ended callback: those run on the bench's threads, and
    // the wait would be for the calling thread itself. Does nothing before Start or when already
    // joined.
    void Join() override {
        if (m_main.joinable()) {
            m_main.join();
        }
    }

  private:
    struct Line {
        Tile tile;
        bool occupied = false; // a device was dealt with and has not left
    };

    // Called from the port threads through ListedPort, while Run replaces the list on each pass;
    // hence the lock.
    bool Listed(const std::string& port) {
        std::lock_guard lock(m_lock);
        return std::find(m_listed.begin(), m_listed.end(), port) != m_listed.end();
    }

    // Changes line i's tile and tells it.
    template <typename F> void Change(std::size_t i, F&& change) {
        // The callback gets a copy and is called after the lock is released, so it may call
        // Totals, which takes the same lock. For the same reason, Change must not be called with
        // m_lock held, and `change` must not take it. Lines are reached by index because adding
        // one can move the others in memory.
        Tile copy;
        {
            std::lock_guard lock(m_lock);
            change(m_lines[i].tile);
            copy = m_lines[i].tile;
        }
        if (m_tile) {
            m_tile(copy);
        }
    }

    void Run() {
        const std::stop_token watch = m_watch.get_token();
        const std::stop_token write = m_write.get_token();
        std::vector<std::thread> threads;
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
                    // A port gets a line and a thread the first time it is seen and keeps both.
                    // When it comes back after being unplugged, its old thread finds it listed
                    // again.
                    if (std::find(m_watched.begin(), m_watched.end(), port) == m_watched.end()) {
                        m_watched.push_back(port);
                        Line line;
                        line.tile.port = port;
                        m_lines.push_back(line);
                        arrived.emplace_back(m_lines.size() - 1, port);
                    }
                }
            }
            // Done after the lock is released, because Change takes it. The serial is set before
            // the thread starts, so the port's first tile is told before its watcher can change
            // it.
            for (const auto& [i, port] : arrived) {
                const std::string serial = cli::IdentifyPort(port).serial;
                Change(i, [&](Tile& t) { t.usbSerial = serial; });
                threads.emplace_back(
                    [this, i, port, watch, write] { WatchPort(i, port, watch, write); });
            }
            std::unique_lock held(pauseLock);
            // The predicate is never true, so the wait ends after the pause or as soon as the
            // watch is stopped, without a notify.
            pause.wait_for(held, watch, std::chrono::milliseconds(device::kWatchPauseMs),
                           [] { return false; });
        }
        // The port threads use this object, and one may still be writing after Stop. `ended` is
        // therefore told only when all of them have returned.
        for (std::thread& t : threads) {
            t.join();
        }
        if (m_ended) {
            m_ended();
        }
    }

    // Links one port's connection watch to the bench: it carries the line's index and the two stop
    // tokens, and leaves the work to Deal and Left.
    class PortWatch : public device::WatchHost {
      public:
        PortWatch(ConsoleBench& bench, std::size_t i, std::stop_token watch, std::stop_token write)
            : m_bench(bench), m_i(i), m_watch(std::move(watch)), m_write(std::move(write)) {}
        bool MayDeal() override { return !m_watch.stop_requested(); }
        bool DealWith(kendral::SerialLink& link, const std::string& port,
                      device::DeviceVersions& read) override {
            // The versions Deal ended with go back to the watch. The answer is true whatever the
            // result, so a failed device counts as dealt with as well.
            read = m_bench.Deal(m_i, port, link, m_write);
            return true;
        }
        void OnWatch(const device::WatchEvent& e) override {
            // Searching can also be reported when no device was dealt with; Left ignores that
            // case.
            if (e.state == device::WatchState::kSearching) {
                m_bench.Left(m_i);
            }
        }

      private:
        ConsoleBench& m_bench;
        std::size_t m_i;
        std::stop_token m_watch;
        std::stop_token m_write;
    };

    void WatchPort(std::size_t i, const std::string& port, std::stop_token watch,
                   std::stop_token write) {
        CSerialPort link;
        // The link gets its one-port lister before the watch begins, so this thread deals with its
        // own port and no other.
        link.SetPortLister(std::make_shared<ListedPort>(
            [this](const std::string& name) { return Listed(name); }, port));
        PortWatch host(*this, i, watch, write);
        device::RunConnectionWatch(link, host, watch,
                                   device::WatchRules{cli::kStationPassesToLeave});
    }

    // The progress of the part being written, on line i's tile.
    class Sink : public dl::DownloadEvents {
      public:
        Sink(ConsoleBench& bench, std::size_t i) : m_bench(bench), m_i(i) {}
        void OnEvent(const dl::Event& e) override {
            if (e.step == dl::Step::kPartStart) {
                // At least 1, because the unit count is the divisor below.
                m_units = std::max<std::uint32_t>(e.units, 1);
                m_percent = 0;
                m_bench.Change(m_i, [&](Tile& t) {
                    t.state = TileState::kWriting;
                    t.part = dl::PartName(e.part);
                    t.percent = 0;
                });
            } else if (e.step == dl::Step::kUnitAcked) {
                // The index counts from 0: with 8 units, acknowledging index 2 gives 3 * 100 / 8 =
                // 37. The 100ull makes the product 64 bits wide.
                const int percent = static_cast<int>((e.index + 1) * 100ull / m_units);
                // The tile is told only when the whole percent changes: with 1000 units, about
                // once in ten acknowledgements.
                if (percent != m_percent) {
                    m_percent = percent;
                    m_bench.Change(m_i, [&](Tile& t) { t.percent = std::min(percent, 100); });
                }
            }
        }

      private:
        ConsoleBench& m_bench;
        std::size_t m_i;
        std::uint32_t m_units = 1;
        int m_percent = -1;
    };

    // These two ends mean that the file does not fit the device, not that the device failed, so
    // Deal goes on to the next file.
    static bool NotForThisModel(dl::End end) {
        return end == dl::End::kNotCorrectModel || end == dl::End::kDbModelMismatch;
    }

    device::DeviceVersions Deal(std::size_t i, const std::string& port, kendral::SerialLink& link,
                                std::stop_token write) {
        // Raised before the first query and lowered after the totals, tile and report line are
        // done, so a device counts as busy until its result is recorded.
        ++m_busy;
        {
            std::lock_guard lock(m_lock);
            m_lines[i].occupied = true;
        }
        cli::StationRecord record;
        record.port = port;
        record.identity = cli::IdentifyPort(port);
        record.started = std::chrono::system_clock::now();
        // The steady clock measures the duration, so a change of the system time cannot distort
        // it; the system clock gives the report's start time.
        const auto start = std::chrono::steady_clock::now();
        Change(i, [&](Tile& t) {
            // Replaces the whole tile, so nothing of the port's previous device remains. The
            // values follow the order of Tile's fields and must change with it.
            t = Tile{port, record.identity.serial, {}, {}, {}, {}, 0, TileState::kReading, {}};
        });

        // Each file whose rules take the device's model, images first; a failed one
        // ends the device's run.
        bool accepted = false;
        bool wrote = false;
        bool failed = false;
        // The run that decides the result, the sentence and the versions shown.
        cli::DeviceDownload decisive;
        for (const FileFacts& f : m_files) {
            cli::RunChoices choices;
            choices.file = f.path;
            Sink sink(*this, i);
            cli::DeviceDownload d = cli::DownloadOn(
                link, choices, sink, write, m_bytes[f.path],
                [&](const std::string&) {
                    Change(i, [&](Tile& t) { t.state = TileState::kReading; });
                },
                [&](const device::DeviceVersions& v) {
                    Change(i, [&](Tile& t) {
                        t.model = v.modelText;
                        // Only the first read counts as "before": when a database file follows an
                        // image, the second run's read already shows the image just written.
                        if (t.before.empty()) {
                            t.before = VersionsText(v);
                        }
                    });
                });
            if (NotForThisModel(d.outcome.end)) {
                // A misfit is kept only while no file has fitted. If the first image misfits, the
                // second is written and a database file misfits, the second image's run still
                // decides.
                if (!accepted) {
                    decisive = d;
                }
                continue;
            }
            accepted = true;
            decisive = d;
            // A completed run fails as well when the versions were read again and did not verify.
            // Without a second read, completion alone decides. The remaining files are not tried
            // after a failure.
            if (!d.outcome.Completed() || (d.after && !d.Verified())) {
                failed = true;
                break;
            }
            // One file written is enough for "updated": an image written and a database already
            // present still give kDone, not kCurrent.
            if (!d.outcome.NothingToWrite()) {
                wrote = true;
            }
        }
        record.download = decisive;
        record.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        // Stays so when no file fitted. The record's result is not set in that case, which is why
        // the report line is corrected below.
        TileState state = TileState::kNoPackage;
        if (failed) {
            record.result = cli::StationResult::kFailed;
            std::ostringstream sentence;
            cli::TellEnd(sentence, "", decisive);
            record.failure = sentence.str();
            // The sentence goes on a tile and into a JSON line, so the line ends and spaces
            // TellEnd leaves at its end are cut off.
            while (!record.failure.empty() &&
                   (record.failure.back() == '\n' || record.failure.back() == ' ')) {
                record.failure.pop_back();
            }
            state = TileState::kFailed;
        } else if (accepted) {
            record.result = wrote ? cli::StationResult::kUpdated : cli::StationResult::kCurrent;
            state = wrote ? TileState::kDone : TileState::kCurrent;
        }
        {
            // Counted before the tile is told, so a callback that asks for Totals on a final state
            // finds this device included.
            std::lock_guard lock(m_lock);
            switch (state) {
            case TileState::kDone:
                ++m_totals.updated;
                break;
            case TileState::kCurrent:
                ++m_totals.current;
                break;
            case TileState::kFailed:
                ++m_totals.failed;
                break;
            default:
                ++m_totals.noPackage;
                break;
            }
        }
        // The newest read is preferred. It refers into `decisive`, which must stay unchanged from
        // here to the return.
        const device::DeviceVersions& read = decisive.after ? *decisive.after : decisive.before;
        Change(i, [&](Tile& t) {
            t.state = state;
            t.part.clear();
            t.failure = record.failure;
            if (state == TileState::kNoPackage && !decisive.model.empty()) {
                // The tile's failure text also serves this state, so it can be filled without the
                // state being kFailed.
                t.failure = "no package for the " + decisive.model;
            }
            // A second read that got no answer leaves "after" empty instead of showing it as
            // versions.
            if (decisive.after && decisive.after->connected) {
                t.after = VersionsText(*decisive.after);
            }
            if (!read.modelText.empty()) {
                t.model = read.modelText;
            }
        });
        if (m_report.is_open()) {
            nlohmann::json line = cli::StationRecordJson(record, false);
            if (state == TileState::kNoPackage) {
                line["result"] = "no_package";
            }
            // Keeps the lines of different ports from mixing. It is a lock of its own so that
            // writing the file does not hold up the tiles, and std::endl flushes each line as its
            // device finishes.
            std::lock_guard lock(m_reportLock);
            m_report << line.dump() << std::endl;
        }
        --m_busy;
        return read;
    }

    void Left(std::size_t i) {
        {
            std::lock_guard lock(m_lock);
            // Makes the change to "unplugged" happen once for each device dealt with. An empty
            // port stays as it is, and the lock is released before Change takes it again.
            if (!m_lines[i].occupied) {
                return;
            }
            m_lines[i].occupied = false;
        }
        Change(i, [](Tile& t) {
            t.state = TileState::kUnplugged;
            t.part.clear();
            t.percent = 0;
        });
    }

    // Set in the constructor and not changed afterwards, so the port threads read it without a
    // lock.
    const std::vector<FileFacts> m_files;
    std::map<std::string, dl::PackageBytes> m_bytes;
    std::shared_ptr<PortLister> m_ports;
    std::ofstream m_report;
    std::mutex m_reportLock;
    std::function<void(const Tile&)> m_tile;
    std::function<void()> m_ended;
    std::stop_source m_watch;
    std::stop_source m_write;
    std::atomic<int> m_busy{0};
    std::thread m_main;

    mutable std::mutex m_lock; // guards what follows
    std::vector<std::string> m_listed;
    std::vector<std::string> m_watched;
    std::vector<Line> m_lines;
    BenchTotals m_totals;
};

} // namespace

// Gives the first reason found: an empty choice, then each file by itself, then clashes between
// image packages. The clash check comes last because it needs files that can be read.
std::optional<std::string> RefuseFiles(const std::vector<std::string>& files) {
    if (files.empty()) {
        return "no package file was chosen";
    }
    for (const std::string& f : files) {
        if (const std::optional<std::string> why = WhyPackageCannotOpen(f)) {
            return PackageUnreadable(f, *why);
        }
        const PackageReport report = InspectPackageFile(f);
        if (!report.readersAccept) {
            return f + " is not a package file the device takes (It is not correct file.)";
        }
    }
    std::map<int, std::string> imageFor;
    for (const std::string& f : files) {
        const FileFacts facts = FactsOf(f);
        // Only images can clash here; several database files may be for one model, and Deal runs
        // them one after another.
        if (!facts.image) {
            continue;
        }
        for (int model : facts.models) {
            if (!models::ModelName(model)) {
                continue; // a code outside the table: no model of the bench
            }
            // emplace keeps the first file for a model, so `at` names the earlier one in the
            // sentence. The same image chosen twice is refused too, as a clash with itself.
            const auto [at, fresh] = imageFor.emplace(model, f);
            if (!fresh) {
                return "two image packages for the " + models::ModelName(model).value_or("?") +
                       ": " + at->second + " and " + f;
            }
        }
    }
    return std::nullopt;
}

// Uses the same order as the bench's runs. A model that no file takes still gets a line, with an
// empty file list.
std::vector<PlanLine> PlanByModel(const std::vector<std::string>& files) {
    const std::vector<FileFacts> ordered = Ordered(files);
    std::vector<PlanLine> plan;
    for (int code : NamedModels()) {
        PlanLine line;
        line.model = models::ModelName(code).value_or("?");
        for (const FileFacts& f : ordered) {
            if (std::find(f.models.begin(), f.models.end(), code) != f.models.end()) {
                line.files.push_back(FileName(f.path));
            }
        }
        plan.push_back(line);
    }
    return plan;
}

std::unique_ptr<Bench> MakeBench(const BenchSetup& setup, std::string& error) {
    std::ofstream report;
    if (!setup.report.empty()) {
        // Opened for appending, so earlier reports are kept, and before the bench is made, so an
        // unwritable file is found before any device is touched.
        report.open(setup.report, std::ios::app);
        if (!report) {
            error = "the report file " + setup.report + " cannot be written";
            return nullptr;
        }
    }
    return std::make_unique<ConsoleBench>(setup, std::move(report));
}

} // namespace kendral::stationgui
