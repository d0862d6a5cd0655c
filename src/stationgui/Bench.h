#pragma once
// What the bench window needs of a service bench, and nothing of a toolkit: the files
// checked and their plan by model, a bench started on the watched ports, each port's
// tile as a value, the totals, and the safe stop (no device begun after it; the writes
// in progress stopped only when asked for as well).
//
// The window is written against this interface alone; BenchOnEngine.cpp carries it
// out on the station engine (station/Station.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kendral::stationgui {

// What a port's tile says the device there is doing or what became of it.
enum class TileState {
    kWaiting,   // no device yet, or the port is watched for one
    kReading,   // the versions are being read (before or after the write)
    kWriting,   // a part is being written
    kDone,      // written and checked
    kCurrent,   // nothing to write: the device already had every part
    kNoPackage, // no file of the bench is for the device's model
    kFailed,    // the run failed; the tile has its sentence
    kUnplugged, // the device that was dealt with has left
};

// One port's tile.
struct Tile {
    std::string port;
    std::string usbSerial; // empty when the port has no USB identity
    std::string model;     // as the version read shows it; empty until read
    std::string before;    // "12.40.7, 20240115": the versions read before the write
    std::string after;     // the same, read after a completed write
    std::string part;      // the part being written ("UI image"), while writing
    int percent = 0;       // of that part
    TileState state = TileState::kWaiting;
    std::string failure; // the sentence of a failed run
};

struct BenchTotals {
    int updated = 0;
    int current = 0;
    int noPackage = 0;
    int failed = 0;
};

// One line of the plan: a model and the files its devices get, in the order they are
// written (image packages before database files).
struct PlanLine {
    std::string model;
    std::vector<std::string> files;
};

struct BenchSetup {
    std::vector<std::string> files; // package files, image packages and database files
    std::vector<std::string> ports; // named ports, watched also before they exist
    std::vector<std::string> extra; // the dialog's settings file's "extra ports"
    std::string report;             // the report file (JSON lines), or empty
};

// Why the files cannot make a bench (a file that cannot be read, two image packages
// for one model), as a sentence; none when they can.
std::optional<std::string> RefuseFiles(const std::vector<std::string>& files);

// Which files each model gets.
std::vector<PlanLine> PlanByModel(const std::vector<std::string>& files);

class Bench {
  public:
    virtual ~Bench() = default;

    // Watches the ports until Stop; `tile` hears every change of a port's tile and
    // `ended` the end of the bench, both on the bench's own threads.
    virtual void Start(std::function<void(const Tile&)> tile, std::function<void()> ended) = 0;
    // No device is begun from now on; the bench ends when no write is in progress.
    virtual void Stop() = 0;
    // The writes in progress stop at their next block (each such device fails).
    virtual void StopWrites() = 0;
    // Devices being dealt with now.
    virtual int Busy() const = 0;
    virtual BenchTotals Totals() const = 0;
    // Waits for the bench's threads (after Stop and, if need be, StopWrites).
    virtual void Join() = 0;
};

// A bench on the files, which RefuseFiles has accepted; nullptr with the reason in
// error when the report file cannot be written.
std::unique_ptr<Bench> MakeBench(const BenchSetup& setup, std::string& error);

} // namespace kendral::stationgui
