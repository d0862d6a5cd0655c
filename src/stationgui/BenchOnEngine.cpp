// The bench interface (Bench.h) on the station engine (station/Station.h): the
// engine's events become the ports' tiles, its records the report's lines.
#include "stationgui/Bench.h"

#include "package/PackageCheck.h"
#include "serial/PortLister.h"
#include "station/JsonValues.h"
#include "station/Station.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kendral::stationgui {

namespace st = kendral::station;
namespace device = kendral::device;
namespace dl = kendral::download;

namespace {

// "101.102.103,2024/01/15" as the version read shows it.
std::string VersionsText(const device::DeviceVersions& v) {
    return v.uiText + v.dspText + v.gpsText + v.dbText;
}

TileState StateOf(st::StationResult result) {
    switch (result) {
    case st::StationResult::kUpdated:
        return TileState::kDone;
    case st::StationResult::kCurrent:
        return TileState::kCurrent;
    case st::StationResult::kNoPackage:
        return TileState::kNoPackage;
    case st::StationResult::kFailed:
        break;
    }
    return TileState::kFailed;
}

class EngineBench : public Bench, private st::StationEvents {
  public:
    EngineBench(st::Bench bench, std::shared_ptr<PortLister> ports, std::ofstream report)
        : m_report(std::move(report)), m_station(std::move(bench), {}, std::move(ports), *this) {}
    ~EngineBench() override {
        Stop();
        StopWrites();
        Join();
    }

    void Start(std::function<void(const Tile&)> tile, std::function<void()> ended) override {
        m_tile = std::move(tile);
        m_ended = std::move(ended);
        m_thread = std::thread([this] {
            m_station.Run(m_watch.get_token(), m_write.get_token());
            if (m_ended) {
                m_ended();
            }
        });
    }
    void Stop() override {
        m_watch.request_stop();
        if (m_station.Busy() == 0) {
            m_write.request_stop();
        }
    }
    void StopWrites() override { m_write.request_stop(); }
    int Busy() const override { return m_station.Busy(); }
    BenchTotals Totals() const override {
        const st::StationTotals t = m_station.Totals();
        return {t.updated, t.current, t.noPackage, t.failed};
    }
    void Join() override {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

  private:
    // Changes line i's tile and tells it.
    template <typename F> void Change(std::size_t line, F&& change) {
        Tile copy;
        {
            std::lock_guard lock(m_lock);
            if (line >= m_tiles.size()) {
                m_tiles.resize(line + 1);
            }
            change(m_tiles[line]);
            copy = m_tiles[line];
        }
        if (m_tile) {
            m_tile(copy);
        }
    }

    void OnPort(std::size_t line, const std::string& port, const st::PortInfo& identity) override {
        Change(line, [&](Tile& t) {
            t.port = port;
            t.usbSerial = identity.serial;
            t.state = TileState::kWaiting;
        });
    }
    void OnActivity(std::size_t line, st::Activity activity) override {
        Change(line, [&](Tile& t) {
            if (activity == st::Activity::kReadingVersions) {
                // A new device on the port: nothing of the one before.
                t = Tile{t.port, t.usbSerial, {}, {}, {}, {}, 0, TileState::kReading, {}};
            }
            t.state = TileState::kReading;
            t.part.clear();
        });
    }
    void OnArrived(std::size_t line, const st::Arrival& a) override {
        Change(line, [&](Tile& t) {
            t.usbSerial = a.identity.serial;
            t.model = a.model;
            t.before = VersionsText(a.before);
        });
    }
    void OnProgress(std::size_t line, dl::Part part, std::uint32_t done,
                    std::uint32_t units) override {
        const int percent = units == 0 ? 0 : static_cast<int>(std::uint64_t(done) * 100 / units);
        Change(line, [&](Tile& t) {
            t.state = TileState::kWriting;
            t.part = dl::PartName(part);
            t.percent = std::min(percent, 100);
        });
    }
    void OnFinished(std::size_t line, const st::StationRecord& r,
                    const st::StationTotals&) override {
        Change(line, [&](Tile& t) {
            t.state = StateOf(r.result);
            t.part.clear();
            t.model = r.model.empty() ? t.model : r.model;
            t.after = r.after && r.after->connected ? VersionsText(*r.after) : std::string();
            t.failure = r.sentence;
        });
        if (m_report.is_open()) {
            std::lock_guard lock(m_reportLock);
            m_report << st::JsonText(st::StationRecordJson(r, false), -1) << std::endl;
        }
    }
    void OnUnplugged(std::size_t line) override {
        Change(line, [](Tile& t) {
            t.state = TileState::kUnplugged;
            t.part.clear();
            t.percent = 0;
        });
    }

    std::ofstream m_report;
    std::mutex m_reportLock;
    std::function<void(const Tile&)> m_tile;
    std::function<void()> m_ended;
    std::stop_source m_watch;
    std::stop_source m_write;
    st::Station m_station;
    std::thread m_thread;
    std::mutex m_lock; // guards m_tiles
    std::vector<Tile> m_tiles;
};

// The files checked as download checks one, then read and matched by the engine.
std::optional<st::Bench> OpenFiles(const std::vector<std::string>& files, std::string& refusal) {
    if (files.empty()) {
        refusal = "no package file was chosen";
        return std::nullopt;
    }
    for (const std::string& f : files) {
        if (const std::optional<std::string> why = WhyPackageCannotOpen(f)) {
            refusal = PackageUnreadable(f, *why);
            return std::nullopt;
        }
    }
    return st::Bench::Open(files, refusal);
}

} // namespace

std::optional<std::string> RefuseFiles(const std::vector<std::string>& files) {
    std::string refusal;
    if (!OpenFiles(files, refusal)) {
        return refusal;
    }
    return std::nullopt;
}

std::vector<PlanLine> PlanByModel(const std::vector<std::string>& files) {
    std::string refusal;
    const std::optional<st::Bench> bench = OpenFiles(files, refusal);
    std::vector<PlanLine> plan;
    if (!bench) {
        return plan;
    }
    for (const st::ModelPlan& p : bench->Plan()) {
        PlanLine line;
        line.model = p.name;
        for (std::size_t i : p.files) {
            line.files.push_back(std::filesystem::path(bench->Files()[i].file).filename().string());
        }
        plan.push_back(line);
    }
    return plan;
}

std::unique_ptr<Bench> MakeBench(const BenchSetup& setup, std::string& error) {
    std::optional<st::Bench> bench = OpenFiles(setup.files, error);
    if (!bench) {
        return nullptr;
    }
    std::ofstream report;
    if (!setup.report.empty()) {
        report.open(setup.report, std::ios::app);
        if (!report) {
            error = "the report file " + setup.report + " cannot be written";
            return nullptr;
        }
    }
    std::shared_ptr<PortLister> ports;
    if (!setup.ports.empty()) {
        ports = std::make_shared<FixedPortLister>(setup.ports);
    } else {
        ports = std::make_shared<SystemPortLister>(setup.extra);
    }
    return std::make_unique<EngineBench>(std::move(*bench), std::move(ports), std::move(report));
}

} // namespace kendral::stationgui
