// The fault matrix: a whole download of every part against a device that misbehaves
// at one step of one dialogue, in every way the virtual device knows, once and five
// times. Whatever the outcome, three things hold:
// - a run that ends "Download completed!" leaves exactly the package's bytes in every
//   part it had to write (here: all of them);
// - a failed run sends nothing after its failure decision: a write that breaks off is
//   the last dialogue, and after the tool's last read of the run it sends nothing but
//   the NAK that a wrong answer to a command gets;
// - every run ends within a bound made of the tool's own time-outs.
// The matrix runs on the line in virtual time; a sample of it runs on pseudo-terminals
// through the real serial port.
#include "support/DownloadFixture.h"
#include "support/TrafficLog.h"

#include "download/DownloadTexts.h"
#include "package/PackageFormat.h"
#include "protocol/Wire.h"
#include "serial/PortLister.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

namespace pkgfmt = kendral::package::format;
namespace dltext = kendral::download::text;
namespace devsim = kendral::devsim;

namespace {

namespace protocol = kendral::protocol;
using Bytes = std::vector<std::uint8_t>;
using Op = TrafficLog::Op;

// ---- the package and the device ----

constexpr std::uint32_t kDbStamp = 20250301;

PackageParts Package() {
    PackageParts p;
    p.ui = ImagePart{DownloadFixture::Pattern(1000, 1), 201, 9, "", "DRSW"}; // 2 blocks
    p.dsp = ImagePart{DownloadFixture::Pattern(600, 2), 202, 9, "", "DRSW"}; // 2 blocks
    p.gps = ImagePart{DownloadFixture::Pattern(300, 3), 203, 9, "", "DRSW"}; // 1 block
    p.sound = SoundPart{DownloadFixture::Pattern(2000, 4), 4, true};         // 2 blocks
    GpsDbPart db;
    db.data = DownloadFixture::Pattern(3 * 128, 5); // 3 packets
    db.kind = 2;
    db.stamp = kDbStamp;
    db.controlWord = 0x0A0B;
    p.gpsDb = db;
    return p;
}

// Every version and the DB stamp differ from the package's: every part is written.
devsim::DeviceState DeviceState() {
    devsim::DeviceState s;
    s.model = 9;
    return s;
}

// ---- the bound ----

// The longest a timed wait of the tool can last: its time-out, then the driver read
// that began just before it ran out.
constexpr std::uint32_t kReadSlackMs = 200;
std::uint32_t Wait(std::uint32_t timeoutMs) {
    return timeoutMs + kReadSlackMs;
}

std::uint32_t Discovery(std::int32_t tries) {
    // The settling pause, then the remembered port and the listed one, `tries` reads each.
    return 100 + 2 * static_cast<std::uint32_t>(tries) * Wait(50);
}

std::uint32_t Query(const protocol::QueryTimeouts& t) {
    return Discovery(protocol::kQueryProbeTries) + Wait(t.synEcho) + Wait(t.answer) + Wait(t.data) +
           Wait(t.dataAck) + Wait(t.endAck);
}

std::uint32_t Write(const protocol::WriteTimeouts& t, std::uint32_t blocks) {
    const std::uint32_t n = protocol::kMaxTries;
    return Discovery(protocol::kWriteProbeTries) + Wait(t.synEcho) + Wait(t.answer) +
           Wait(t.readyReply) + n * Wait(t.countEcho) + Wait(t.readyByte) + Wait(50) +
           blocks * n * (Wait(t.numberAck) + Wait(t.blockAck)) + Wait(t.endAck);
}

// The whole run, however the device misbehaves: every dialogue with every repetition
// and every time-out it may meet, the erase at its limit, and the versions read again
// after a success (one query may be retried).
std::chrono::milliseconds RunBound() {
    const auto& db = protocol::kDbWriteTimeouts;
    const std::uint32_t n = protocol::kMaxTries;
    const std::uint32_t dbWrite = Discovery(protocol::kWriteProbeTries) + Wait(db.synEcho) +
                                  Wait(db.readyReply) + 3 * n * Wait(db.valueEcho) + db.eraseTotal +
                                  Wait(db.eraseByte) + Wait(db.eraseEnd) +
                                  3 * n * Wait(db.packetAck) + Wait(db.endAck);
    const std::uint32_t ms = Write(protocol::kImageWriteTimeouts, 2 + 2 + 1) +
                             Query(protocol::kSoundVersionQueryTimeouts) +
                             Write(protocol::kSoundWriteTimeouts, 2) + db.pauseBefore +
                             Query(protocol::kVersionQueryTimeouts) + dbWrite +
                             5 * Query(protocol::kVersionQueryTimeouts);
    return std::chrono::milliseconds(ms);
}

// ---- reading the tool's traffic ----

struct Dialogue {
    std::string command;             // the token after "SYN"; empty when none was sent
    std::vector<std::string> tokens; // three-letter tokens sent byte by byte, in order
};

bool IsWrite(const std::string& command) {
    return command == "UWS" || command == "DSW" || command == "FSW" || command == "VWU" ||
           command == "DBW";
}

// The dialogues of a run: each begins where the tool opens a port at the working
// speed. Tokens are the runs of three single-byte writes of letters.
std::vector<Dialogue> Dialogues(const std::vector<Op>& ops) {
    std::vector<Dialogue> out;
    std::string letters;
    const auto flush = [&] {
        if (letters.size() >= 3 && !out.empty()) {
            for (std::size_t i = 0; i + 3 <= letters.size(); i += 3) {
                out.back().tokens.push_back(letters.substr(i, 3));
            }
        }
        letters.clear();
    };
    for (const Op& op : ops) {
        if (op.kind == Op::Kind::Open && op.baud == protocol::kLineBaud) {
            flush();
            out.emplace_back();
            continue;
        }
        if (op.kind == Op::Kind::Write && op.bytes.size() == 1 && op.bytes[0] >= 'A' &&
            op.bytes[0] <= 'Z') {
            letters.push_back(static_cast<char>(op.bytes[0]));
            continue;
        }
        if (op.kind == Op::Kind::Write || op.kind == Op::Kind::Read) {
            flush();
        }
    }
    flush();
    for (Dialogue& d : out) {
        if (d.tokens.size() >= 2 && d.tokens[0] == "SYN") {
            d.command = d.tokens[1];
        }
    }
    return out;
}

// The failure decision is the last thing the tool read; after it only the NAK that a
// wrong three-byte answer gets may go out. Returns what went out otherwise.
std::string SentAfterTheDecision(const std::vector<Op>& ops) {
    std::size_t last = ops.size();
    for (std::size_t i = ops.size(); i-- > 0;) {
        if (ops[i].kind == Op::Kind::Read) {
            last = i;
            break;
        }
    }
    if (last == ops.size()) {
        return "";
    }
    std::ostringstream sent;
    bool nakAllowed = ops[last].asked == 3;
    for (std::size_t i = last + 1; i < ops.size(); ++i) {
        if (ops[i].kind != Op::Kind::Write) {
            continue;
        }
        if (nakAllowed && ops[i].bytes == Bytes{protocol::kNak}) {
            nakAllowed = false;
            continue;
        }
        for (const std::uint8_t b : ops[i].bytes) {
            sent << std::hex << static_cast<int>(b) << ' ';
        }
    }
    return sent.str();
}

// A write dialogue that did not reach its final "END" (the DB write has two) broke off:
// nothing may follow it. Returns the first dialogue that followed one.
std::string DialogueAfterABreakOff(const std::vector<Dialogue>& dialogues) {
    for (std::size_t i = 0; i + 1 < dialogues.size(); ++i) {
        const Dialogue& d = dialogues[i];
        if (!IsWrite(d.command)) {
            continue;
        }
        const auto ends = std::count(d.tokens.begin(), d.tokens.end(), "END");
        if (ends < (d.command == "DBW" ? 2 : 1)) {
            return d.command + " broke off, then " +
                   (dialogues[i + 1].command.empty() ? "a dialogue" : dialogues[i + 1].command);
        }
    }
    return "";
}

// ---- one run ----

struct Outcome {
    std::vector<std::string> messages;
    std::map<std::string, Bytes> stored;
    std::uint32_t deviceStamp = 0;
    std::vector<Op> ops;
    std::chrono::milliseconds took{0};
    std::string transcript;
};

// One download as "Start Download" starts it, on a line of its own; the fixture of
// the download tests, used once per row.
class MatrixRun : public DownloadFixture {
  public:
    explicit MatrixRun(Transport transport) { m_transport = transport; }
    void TestBody() override {}

    Outcome Run(const std::vector<std::string>& rules) {
        Outcome o;
        SetUp();
        const devsim::DeviceState state = DeviceState();
        devsim::VirtualDeviceOptions options = Opts(state, rules);
        options.pace = true; // each byte takes its time on the line
        StartDevice(options);
        TrafficLog traffic(m_line->Link());
        traffic.SetPortLister(
            std::make_shared<FixedPortLister>(std::vector<std::string>{Device().PortName()}));
        m_dlg->SetLink(traffic);
        PreparePackage(Package());
        PrepareDeviceValues(state);
        m_dlg->m_bAutoConnect = 1; // the worker reads the versions again itself

        const auto start = Now();
        RunWorker();
        o.took = Now() - start;

        for (const auto& m : m_window->Messages()) {
            o.messages.push_back(m.text);
        }
        for (const char* part : {"ui", "dsp", "gps", "sound", "db"}) {
            o.stored[part] = Device().Stored(part);
        }
        o.deviceStamp = Device().State().dbStamp;
        o.ops = traffic.Ops();
        o.transcript = Transcript();
        m_expected = Expected();
        TearDown();
        return o;
    }

    const std::map<std::string, Bytes>& ExpectedParts() const { return m_expected; }

  private:
    std::chrono::milliseconds Now() const {
        if (m_line->Virtual() != nullptr) {
            return m_line->Virtual()->Now();
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    // The blocks of each image as they stand in the file, the plain sound data with
    // its info, the plain DB packets.
    std::map<std::string, Bytes> Expected() const {
        const PackageParts p = Package();
        const std::uint64_t h = 24; // header and sound extension
        const std::uint64_t dsp = h + pkgfmt::ImageSpan(1000);
        const std::uint64_t gps = dsp + pkgfmt::ImageSpan(600);
        std::map<std::string, Bytes> e;
        e["ui"] = FileBytes(h, 2 * 512);
        e["dsp"] = FileBytes(dsp, 2 * 512);
        e["gps"] = FileBytes(gps, 512);
        e["db"] = p.gpsDb->data;
        return e;
    }

    std::map<std::string, Bytes> m_expected;
};

// ---- the rows ----

struct Row {
    std::string rule; // [PART.]STEP:ACTION:COUNT
};

// Every step of every dialogue of a download, as the virtual device names them.
std::vector<std::string> Steps() {
    std::vector<std::string> steps = {"probe", "syn"}; // before the command is known
    for (const char* image : {"ui", "dsp", "gps"}) {
        for (const char* step : {"answer", "rdy", "count", "ready", "number", "block", "end"}) {
            steps.push_back(std::string(image) + "." + step);
        }
    }
    for (const char* step : {"answer", "rdy", "count", "ready", "block", "end"}) {
        steps.push_back(std::string("sound.") + step);
    }
    for (const char* step :
         {"rdy", "word", "stamp", "count", "erase", "eraseend", "packet", "end"}) {
        steps.push_back(std::string("db.") + step);
    }
    // The queries: the sound version and the DB stamp before their parts, and the
    // versions read again after a success.
    for (const char* query : {"vvr", "vbd", "swv", "vdf", "vsf"}) {
        for (const char* step : {"answer", "data", "dataack", "end"}) {
            steps.push_back(std::string(query) + "." + step);
        }
    }
    return steps;
}

// Silent, NAK, wrong bytes, short, late just below, just beyond and well beyond the
// tool's time-out (by then the tool has sent a repeated step again), and the device
// going back to rest in the middle of the dialogue.
const char* const kActions[] = {"silent",    "nak",       "wrong", "short",
                                "late=T-10", "late=T+10", "late",  "idle"};
const char* const kCounts[] = {"1", "5"};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const std::string& step : Steps()) {
        for (const char* action : kActions) {
            for (const char* count : kCounts) {
                rows.push_back({step + ":" + action + ":" + count});
            }
        }
    }
    return rows;
}

// Checks one run against the three invariants; returns whether it completed.
bool Check(const Row& row, const Outcome& o, const std::map<std::string, Bytes>& expected,
           std::chrono::milliseconds bound) {
    SCOPED_TRACE(row.rule);
    if (o.messages.size() != 1) {
        ADD_FAILURE() << o.messages.size() << " message boxes\n" << o.transcript;
        return false;
    }
    const std::string& message = o.messages.front();
    EXPECT_LE(o.took, bound) << o.transcript;
    if (message == dltext::kCompleted) {
        for (const auto& [part, bytes] : expected) {
            EXPECT_EQ(o.stored.at(part), bytes) << part << "\n" << o.transcript;
        }
        // The sound data arrive descrambled: the plain data and the builder's fill.
        const Bytes& sound = o.stored.at("sound");
        const PackageParts package = Package();
        const Bytes& plain = package.sound->data;
        EXPECT_TRUE(sound.size() == 2048 && std::equal(plain.begin(), plain.end(), sound.begin()))
            << "sound\n"
            << o.transcript;
        EXPECT_EQ(o.deviceStamp, kDbStamp);
        return true;
    }
    EXPECT_EQ(message, dltext::kFailed) << o.transcript;
    EXPECT_EQ(SentAfterTheDecision(o.ops), "") << o.transcript;
    EXPECT_EQ(DialogueAfterABreakOff(Dialogues(o.ops)), "") << o.transcript;
    return false;
}

TEST(FaultMatrix, NeverAWrongSuccessNothingAfterAFailureAndAnEndWithinTheTimeOuts) {
    const std::chrono::milliseconds bound = RunBound();
    const std::vector<Row> rows = Rows();
    int completed = 0;
    for (const Row& row : rows) {
        MatrixRun run(Transport::Virtual);
        const Outcome o = run.Run({row.rule});
        completed += Check(row, o, run.ExpectedParts(), bound) ? 1 : 0;
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    // Both ways out are taken: the matrix is not all one outcome.
    EXPECT_GT(completed, 0);
    EXPECT_LT(completed, static_cast<int>(rows.size()));
    // And without a fault the run completes.
    MatrixRun clean(Transport::Virtual);
    const Outcome o = clean.Run({});
    EXPECT_TRUE(Check({"(none)"}, o, clean.ExpectedParts(), bound));
}

// A device that says it is still erasing for ever: the tool gives up at its limit,
// without "END", within the bound.
TEST(FaultMatrix, AnEraseWithoutEndIsBoundedByTheToolsLimit) {
    MatrixRun run(Transport::Virtual);
    const Outcome o = run.Run({"db.erase:nak:*"});
    const Row row{"db.erase:nak:*"};
    EXPECT_FALSE(Check(row, o, run.ExpectedParts(), RunBound()));
    const auto limit = std::chrono::milliseconds(protocol::kDbWriteTimeouts.eraseTotal);
    EXPECT_GE(o.took, limit);
    const std::vector<Dialogue> dialogues = Dialogues(o.ops);
    ASSERT_FALSE(dialogues.empty());
    EXPECT_EQ(dialogues.back().command, "DBW");
    EXPECT_EQ(dialogues.back().tokens.back(), "CLR");
}

// The same invariants over the real serial port and pseudo-terminals, for a sample.
TEST(FaultMatrix, SampleOnPseudoTerminals) {
    const std::chrono::milliseconds bound = RunBound();
    for (const char* rule : {"ui.count:late=T+10:1", "dsp.block:nak:5", "gps.number:short:1",
                             "sound.count:silent:1", "db.erase:idle:1", "vsf.data:short:5"}) {
        MatrixRun run(Transport::Pty);
        const Outcome o = run.Run({rule});
        Check({rule}, o, run.ExpectedParts(), bound);
    }
}

} // namespace
