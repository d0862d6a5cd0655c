#pragma once
// The station engine: a service bench. Every device that is plugged into one of the
// watched ports is updated, each by a run of its own, several at once, with the files
// of the bench that its model takes. It shows nothing: what happens goes out as events
// (StationEvents), which a face (the console's `station`, the bench window) draws.
//
// The bench's files (Bench) are read and matched once, before any port is touched:
// image packages by the download's model check, GPS database files by the kinds of
// database each model takes. A device gets the image package its model takes, then the
// database files; a device whose model no file takes is not written ("no package").
//
// Each port has a connection watcher (device/ConnectionWatch.h) whose "dealing with"
// a device is: read its versions, choose its files, run "Start Download" with each
// (DownloadWith), read the versions again and check them.
//
// The rule of the bench: a device that has been dealt with (updated, found current,
// no package, or failed) is not touched again until it has left. It has left when its
// port is no longer listed (the USB adapter was pulled), or when kStationPassesToLeave
// passes in a row (about two seconds) heard no probe from it. A device that failed is
// therefore tried again only after it has been plugged in again.
//
// The safe stop (what Ctrl-C does on the console, and the window's stop button): stop
// the watch (Run's first token): no device is begun any more; when Busy() is 0 stop the
// writes too, and Run returns at once. While Busy() is not 0 the writes in progress go
// on; warn, and stop them (Run's second token) only when the user confirms.
#include "device/DeviceQueries.h"
#include "download/Download.h"
#include "download/PackageFile.h"
#include "serial/PortLister.h"
#include "station/DeviceDownload.h"
#include "station/PortIdentity.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kendral::station {

// Passes in a row without a probe after which a device that was dealt with has left.
inline constexpr int kStationPassesToLeave = 3;

// ---- The files of a bench ----

// One file of the bench, read once for every device.
struct BenchFile {
    std::string file;          // as named (on the command line, or as chosen)
    std::string path;          // the absolute path the runs open
    bool image = true;         // an image package; false: a GPS database file
    std::uint8_t model = 255;  // an image package's model code; 255: none (every model)
    std::uint8_t dbKind = 255; // a database file's kind of GPS DB (255: not one known)
    dl::PackageBytes bytes;
};

// What a model gets: the files, by their index in Bench::Files(), images first.
struct ModelPlan {
    std::uint8_t model = 0;
    std::string name; // "Sirra Israel"
    std::vector<std::size_t> files;
};

class Bench {
  public:
    // Reads and matches `files`. Nothing when a file cannot be read or when two image
    // packages (or two database files) are for one model; `refusal` then says why, in
    // one sentence that names the files ("two image packages for the Sirra: a.bin and
    // b.bin; ..."). A face checks each file first as download checks one.
    static std::optional<Bench> Open(const std::vector<std::string>& files, std::string& refusal);

    const std::vector<BenchFile>& Files() const { return m_files; }
    // The files a device of `model` gets (its model code as read; kNotRead: none),
    // image packages first.
    std::vector<std::size_t> For(int model) const;
    // For every model of the model table, in its order, what it gets.
    std::vector<ModelPlan> Plan() const;

  private:
    std::vector<BenchFile> m_files;
};

// ---- What became of a device ----

enum class StationResult {
    kUpdated,   // written and checked (a dry run: something would be written)
    kCurrent,   // nothing to write: the device already had every part
    kNoPackage, // no file of the bench is for its model; nothing was written
    kFailed,
};
// "updated", "current", "no_package", "failed" (the report's codes).
const char* StationResultName(StationResult result);

// One file's run on a device.
struct FileRun {
    std::size_t file = 0; // its index in Bench::Files()
    std::string name;     // BenchFile::file
    DeviceDownload download;
};

// One device dealt with: one line of the report.
struct StationRecord {
    std::size_t line = 0; // the port's line (StationEvents::OnPort)
    std::string port;
    PortInfo identity; // the USB vendor, product and serial, where the port has them
    std::chrono::system_clock::time_point started;
    double seconds = 0;                                   // from the first query to the end
    std::string model;                                    // as the version read shows it
    kendral::device::DeviceVersions before;               // the version read before any write
    std::optional<kendral::device::DeviceVersions> after; // read again after the last write
    std::vector<FileRun> runs; // the files run, in order; a failure ends with its run
    StationResult result = StationResult::kFailed;
    // Failed: what did and did not happen, in one sentence (no full stop). No package:
    // "no package for the Brava". Empty otherwise.
    std::string sentence;

    // The files written into the device (a dry run: that would be), in order.
    std::vector<std::string> Written() const;
    // The run that decides the outcome: the failed one, or the last; none when no file
    // was run.
    const DeviceDownload* Deciding() const;
};

// The report's line of a device (docs/console.md); the same for every face.
nlohmann::json StationRecordJson(const StationRecord& r, bool dryRun);

struct StationTotals {
    int updated = 0;
    int current = 0;
    int noPackage = 0;
    int failed = 0;
};

// What the station is doing with a device when it is not writing.
enum class Activity {
    kReadingVersions, // the version read before writing
    kReadingAgain,    // the version read after writing
};
// "reading the versions", "reading the versions again".
const char* ActivityText(Activity activity);

// A device that answered on a line's port, once its versions are read.
struct Arrival {
    std::string port;
    PortInfo identity; // read again at each arrival: another adapter may have the name
    kendral::device::DeviceVersions before;
    std::string model;              // as the version read shows it ("Sirra Israel")
    std::vector<std::size_t> files; // what it gets (Bench::Files()), empty: none
};

// The events of a station. Each line is one port, numbered from 0 in the order the
// ports were first listed. The calls for one line come one after another from the
// thread of that port (OnPort: from Run's thread); those of different lines may come
// at the same time. A face copies what it needs and returns soon: the line's run
// waits meanwhile.
class StationEvents {
  public:
    virtual ~StationEvents() = default;
    // A port is listed for the first time: it is watched from now on.
    virtual void OnPort(std::size_t line, const std::string& port, const PortInfo& identity) {
        (void)line, (void)port, (void)identity;
    }
    // A device answered on the line's port: the version read begins.
    virtual void OnActivity(std::size_t line, Activity activity) { (void)line, (void)activity; }
    // Its versions were read: its model, its versions and its files.
    virtual void OnArrived(std::size_t line, const Arrival& arrival) { (void)line, (void)arrival; }
    // The run of one of its files begins (Bench::Files() index).
    virtual void OnFile(std::size_t line, std::size_t file) { (void)line, (void)file; }
    // The download's own events of that run: its plan, and each step.
    virtual void OnPlan(std::size_t line, const dl::Plan& plan) { (void)line, (void)plan; }
    virtual void OnEvent(std::size_t line, const dl::Event& event) { (void)line, (void)event; }
    // A part begins (done 0) or one of its units was acknowledged.
    virtual void OnProgress(std::size_t line, dl::Part part, std::uint32_t done,
                            std::uint32_t units) {
        (void)line, (void)part, (void)done, (void)units;
    }
    // The device was dealt with; `totals` include it.
    virtual void OnFinished(std::size_t line, const StationRecord& record,
                            const StationTotals& totals) {
        (void)line, (void)record, (void)totals;
    }
    // The device that was dealt with on the line has left.
    virtual void OnUnplugged(std::size_t line) { (void)line; }
};

class Station {
  public:
    // `ports` lists the ports to watch (read again before every pass). `choices`: its
    // recovery, log and dry run are those of every run (its file is not used: the
    // bench's files are).
    Station(Bench bench, RunChoices choices, std::shared_ptr<PortLister> ports,
            StationEvents& events);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Watches until `watch` is requested, then waits for the runs in progress; `write`
    // stops the writes in progress (the download's stop). Blocks: a window runs it on
    // a thread of its own.
    void Run(std::stop_token watch, std::stop_token write);

    // Devices being dealt with now (the safe stop warns while it is not 0).
    int Busy() const { return m_busy.load(); }
    StationTotals Totals() const;
    const Bench& Files() const { return m_bench; }

  private:
    class PortWatch;
    bool Listed(const std::string& port);
    void Deal(std::size_t line, const std::string& port, StationRecord& record,
              std::stop_token write, kendral::SerialLink& link);
    void Left(std::size_t line);

    const Bench m_bench;
    const RunChoices m_choices;
    std::shared_ptr<PortLister> m_ports;
    StationEvents& m_events;
    std::atomic<int> m_busy{0};

    mutable std::mutex m_lock; // guards what follows
    std::vector<std::string> m_listed;
    std::vector<std::string> m_watched;
    std::vector<bool> m_occupied; // a device was seen on the line and has not left
    StationTotals m_totals;
    std::vector<std::thread> m_threads;
};

} // namespace kendral::station
