// The station engine's events, as a face receives them: for a device of a bench of two
// files, in order, from its port's first listing to its leaving.
#include "CliFixture.h"
#include "serial/PortLister.h"
#include "station/Station.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace devsim = kendral::devsim;
namespace station = kendral::station;
namespace dl = kendral::download;

namespace {

// The list stays the same even after the device is unplugged, so the "unplugged" event cannot come
// from the port vanishing from the listing.
class Ports : public PortLister {
  public:
    explicit Ports(std::vector<std::string> ports) : m_ports(std::move(ports)) {}
    std::vector<std::string> ListPorts() override { return m_ports; }

  private:
    std::vector<std::string> m_ports;
};

// Each event in words, a part's progress once when it begins and once when it is whole.
class Recorder : public station::StationEvents {
  public:
    void OnPort(std::size_t line, const std::string& port, const station::PortInfo&) override {
        Add(line, "port " + port);
    }
    void OnActivity(std::size_t line, station::Activity a) override {
        Add(line, station::ActivityText(a));
    }
    // The file numbers are positions in the list given to Bench::Open, in writing order: with
    // {database, image} the image is 1 and the database 0, hence "files 1 0". A UI version that is
    // absent is recorded as empty text.
    void OnArrived(std::size_t line, const station::Arrival& a) override {
        std::string files;
        for (const std::size_t f : a.files) {
            files += " " + std::to_string(f);
        }
        Add(line, "arrived " + a.model + ", ui " + a.before.ui.value_or("") + ", files" + files);
    }
    void OnFile(std::size_t line, std::size_t file) override {
        Add(line, "file " + std::to_string(file));
    }
    void OnProgress(std::size_t line, dl::Part part, std::uint32_t done,
                    std::uint32_t units) override {
        // With 4 units, 0 gives "begins", 4 gives "whole" and 1 to 3 give nothing, so the expected
        // list does not depend on a part's size.
        if (done == 0 || done == units) {
            Add(line, std::string(dl::PartName(part)) + (done == 0 ? " begins" : " whole"));
        }
    }
    void OnFinished(std::size_t line, const station::StationRecord& r,
                    const station::StationTotals& t) override {
        std::string written;
        for (const std::string& f : r.Written()) {
            written += " " + f;
        }
        Add(line, std::string("finished ") + station::StationResultName(r.result) + ", wrote" +
                      written + ", updated " + std::to_string(t.updated));
    }
    void OnUnplugged(std::size_t line) override { Add(line, "unplugged"); }

    // Returns a copy made under the lock, because the test thread polls it while the station's
    // thread may still be adding.
    std::vector<std::string> Seen() {
        std::lock_guard lock(m_lock);
        return m_seen;
    }

  private:
    void Add(std::size_t line, const std::string& what) {
        // The mutex is not recursive: a handler must not hold it when it calls Add.
        std::lock_guard lock(m_lock);
        m_seen.push_back(std::to_string(line) + ": " + what);
    }
    std::mutex m_lock;
    std::vector<std::string> m_seen;
};

TEST_F(CliTest, AFaceHearsADeviceFromItsPortToItsLeaving) {
    devsim::VirtualDevice device(DeviceWith(9, 7));
    device.SetVersionOnWrite("ui", 12);
    GpsDbPart db;
    db.data = UiImage(2 * 128);
    db.kind = 2;
    db.stamp = 20250101;
    const std::string image = WriteFile("israel.bin", UiPackage(UiImage(2 * 512), 9, 12));
    const std::string database = WriteFile("israel-db.bin", BuildDatabaseFile(db).bytes);
    std::string refusal;
    std::optional<station::Bench> bench = station::Bench::Open({database, image}, refusal);
    ASSERT_TRUE(bench) << refusal;

    Recorder recorder;
    // The bench is moved in, so `bench` is not used again. The recorder is declared earlier and
    // therefore outlives the station.
    station::Station bench_(std::move(*bench), station::RunChoices{},
                            std::make_shared<Ports>(std::vector<std::string>{device.PortName()}),
                            recorder);
    // Only `watch` is stopped in this test; `write` never is.
    std::stop_source watch;
    std::stop_source write;
    std::thread run([&] { bench_.Run(watch.get_token(), write.get_token()); });
    const auto last = [&] {
        const auto seen = recorder.Seen();
        return seen.empty() ? std::string() : seen.back();
    };
    // The device is unplugged only after its record, or the write itself would be cut short.
    const bool finished = WaitUntil([&] { return last().find("finished") != std::string::npos; });
    device.Unplug();
    // If the first wait timed out, && skips the second.
    const bool left = finished && WaitUntil([&] { return last() == "0: unplugged"; });
    // Stop and join come before the ASSERT, which returns from the test on failure: destroying a
    // std::thread that is still joinable calls std::terminate.
    watch.request_stop();
    run.join();
    ASSERT_TRUE(finished && left) << ::testing::PrintToString(recorder.Seen());

    const std::vector<std::string> expected = {
        "0: port " + device.PortName(),
        "0: reading the versions",
        "0: arrived Sirra Israel, ui 7, files 1 0", // the image first
        "0: file 1",
        "0: UI image begins",
        "0: UI image whole",
        "0: reading the versions again",
        "0: file 0",
        "0: GPS DB begins",
        "0: GPS DB whole",
        "0: reading the versions again",
        "0: finished updated, wrote " + image + " " + database + ", updated 1",
        "0: unplugged",
    };
    // The whole list is compared, so an extra, missing or misplaced event fails too.
    EXPECT_EQ(recorder.Seen(), expected);
    // One device counts once, although two files were written to it.
    EXPECT_EQ(bench_.Totals().updated, 1);
    EXPECT_EQ(bench_.Busy(), 0);
}

} // namespace
