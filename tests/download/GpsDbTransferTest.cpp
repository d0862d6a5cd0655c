// The GPS DB step: the decision by model, kind and stamps, the erase, the packets, the
// final "END", and the transfer log.
#include "support/DownloadFixture.h"

#include "app/ControlIds.h"
#include "download/DownloadTexts.h"
#include "package/PackageFormat.h"

#include <algorithm>
#include <fstream>

namespace pkgfmt = kendral::package::format;
namespace dltext = kendral::download::text;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint32_t kFileStamp = 20250301;

class GpsDb : public DownloadFixture {
  protected:
    GpsDbPart Db(std::uint8_t kind = 2, std::size_t packets = 10) const {
        GpsDbPart db;
        db.data = Pattern(packets * 128, 11);
        db.kind = kind;
        db.stamp = kind == 1 ? 1234 : kFileStamp;
        db.controlWord = 0x0A0B;
        return db;
    }

    // A database file for a device of `model` with the given device stamp.
    void RunDatabaseFile(std::uint8_t model, std::uint32_t deviceStamp,
                         std::vector<std::string> faults = {}, int logEnabled = 1,
                         int eraseBusyBytes = 2, bool recovery = false) {
        devsim::DeviceState state;
        state.model = model;
        state.dbStamp = deviceStamp;
        StartDevice(Opts(state, std::move(faults), eraseBusyBytes));
        m_db = Db();
        PrepareDatabaseFile(m_db);
        PrepareDeviceValues(state);
        m_dlg->m_bLogEnabled = logEnabled;
        m_window->SetCheck(ctl::kRecoveryMode, recovery);
        RunWorker();
    }

    GpsDbPart m_db;
};

TEST_F(GpsDb, EqualStampsAreSkippedAfterTheStampQuery) {
    RunDatabaseFile(9, kFileStamp);
    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_GE(Device().Served("VBD"), 1);
    EXPECT_EQ(CountTranscript("\"DBW\""), 0);
    EXPECT_THAT(StatusTexts(), ElementsAre(""));
    EXPECT_FALSE(LogExists());
}

TEST_F(GpsDb, EqualStampsAreWrittenInRecoveryMode) {
    RunDatabaseFile(9, kFileStamp, {}, 1, 2, true);
    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(Device().Stored("db"), m_db.data);
}

TEST_F(GpsDb, DifferentStampsAreWrittenWithTheAgreedValues) {
    RunDatabaseFile(9, 20240115);
    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_THAT(StatusTexts(), ElementsAre("GPS DB", ""));
    EXPECT_EQ(Device().Stored("db"), m_db.data);
    EXPECT_EQ(CountTranscript("DB control word 2571"), 1) << Transcript();
    EXPECT_EQ(CountTranscript("DB stamp 20250301"), 1);
    EXPECT_EQ(CountTranscript("packet count 10"), 1);
    EXPECT_EQ(Device().State().dbStamp, kFileStamp);
    EXPECT_THAT(LogLines(), ElementsAre("--- Start DB writing..."));
}

// The erase answered with four bytes other than ACK: the bar moves one step per byte,
// then to e + 35, e + 37 and e + 40.
TEST_F(GpsDb, EraseBytesMoveTheBar) {
    RunDatabaseFile(9, 20240115, {}, 0, 4);
    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    const std::vector<int> pos = Positions();
    const auto start = std::find(pos.begin(), pos.end(), 33);
    ASSERT_NE(start, pos.end());
    EXPECT_THAT(std::vector<int>(start, start + 8), ElementsAre(33, 34, 35, 36, 37, 39, 41, 44));
    // Ten packets: the range 0 .. 10 + 0 + 40, a full bar afterwards.
    EXPECT_EQ(pos.back(), 1); // the end step's full bar of 0 .. 1
}

struct LogCase {
    const char* name;
    std::vector<std::string> faults;
    const char* message;
    std::vector<std::string> log;
};

class GpsDbLog : public GpsDb, public ::testing::WithParamInterface<LogCase> {};

TEST_P(GpsDbLog, WritesExactlyItsLines) {
    const LogCase& c = GetParam();
    RunDatabaseFile(9, 20240115, c.faults);
    EXPECT_EQ(OnlyMessage(), c.message) << Transcript();
    EXPECT_THAT(LogLines(), ElementsAreArray(c.log));
}

const std::string kStart = "--- Start DB writing...";
const std::string kNak7 = "NAK or other = 21 at packetcnt=7";

INSTANTIATE_TEST_SUITE_P(
    Rows, GpsDbLog,
    ::testing::Values(
        LogCase{"Packet7RefusedOnce", {"db.packet7:nak:1"}, dltext::kCompleted, {kStart, kNak7}},
        LogCase{"Packet7RefusedFiveTimes",
                {"db.packet7:nak:5"},
                dltext::kFailed,
                {kStart, kNak7, kNak7, kNak7, kNak7, kNak7, "Retry Timeout "}},
        LogCase{"Packet3OtherByte",
                {"db.packet3:bytes=41:1"},
                dltext::kCompleted,
                {kStart, "NAK or other = 65 at packetcnt=3"}},
        // The answers come after the tool has given up waiting.
        LogCase{"Packet3Unanswered",
                {"db.packet3:late=1500:1"},
                dltext::kFailed,
                {kStart, "No response at packetcnt=3"}},
        LogCase{"FinalEndRefused",
                {"db.end:nak:1"},
                dltext::kFailed,
                {kStart, "NAK of other char received, char = 21 "}},
        LogCase{"FinalEndUnanswered",
                {"db.end:late=1500:1"},
                dltext::kFailed,
                {kStart, "No response after send 'END' "}},
        // Failures before the packet phase leave no line at all.
        LogCase{"StampEchoWrongFiveTimes", {"db.stamp:wrong:5"}, dltext::kFailed, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpsDb, RefusedPacketIsSentAgainWithTheSameBytes) {
    RunDatabaseFile(9, 20240115, {"db.packet7:nak:1"});
    EXPECT_EQ(Device().Stored("db"), m_db.data);
    EXPECT_EQ(CountTranscript("rx packet 7 checksum ok"), 2);
}

TEST_F(GpsDb, LoggingOffTouchesNoFile) {
    RunDatabaseFile(9, 20240115, {"db.packet7:nak:1", "db.end:nak:1"}, 0);
    EXPECT_EQ(OnlyMessage(), dltext::kFailed);
    EXPECT_FALSE(LogExists());
}

TEST_F(GpsDb, LogIsAppended) {
    {
        std::ofstream earlier(m_dir / "test_log.txt", std::ios::binary);
        earlier << "earlier line\r\n";
    }
    RunDatabaseFile(9, 20240115);
    EXPECT_THAT(LogLines(), ElementsAre("earlier line", kStart));
}

TEST_F(GpsDb, LogThatCannotBeOpenedStopsNothing) {
    std::filesystem::create_directory(m_dir / "test_log.txt"); // not a file
    RunDatabaseFile(9, 20240115);
    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(Device().Stored("db"), m_db.data);
}

// ---- the decision by model and kind ----

struct DecisionCase {
    const char* name;
    std::uint8_t deviceCode; // 5 is outside the model table: model 0
    std::uint8_t kind;
    const char* message;
    bool dbw; // the DB write began
};

class GpsDbDecision : public GpsDb, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(GpsDbDecision, ByModelAndKind) {
    const DecisionCase& c = GetParam();
    devsim::DeviceState state;
    state.model = c.deviceCode;
    StartDevice(Opts(state));
    // An image package with a GPS DB section of the given kind and nothing else.
    PackageParts parts;
    parts.gpsDb = Db(c.kind);
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), c.message) << Transcript();
    EXPECT_EQ(CountTranscript("\"DBW\""), c.dbw ? 1 : 0);
    EXPECT_EQ(m_window->ProgressPos(), c.message == dltext::kCompleted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GpsDbDecision,
    ::testing::Values(DecisionCase{"Brava_kind2", 3, 2, dltext::kNotCorrectModel, false},
                      DecisionCase{"Unknown_kind2", 5, 2, dltext::kInvalidGpsDb, false},
                      // Written without comparing stamps, then broken off at the "IRDB" test.
                      DecisionCase{"Unknown_kind0", 5, 0, dltext::kFailed, false},
                      DecisionCase{"Lumo_kind2", 1, 2, dltext::kNotCorrectModel, false},
                      DecisionCase{"SirraNZeal_kind1_differs", 8, 1, dltext::kFailed, false},
                      DecisionCase{"SirraIsrael_kind2", 9, 2, dltext::kCompleted, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpsDb, DeviceWithoutVersionsIsAModelMismatch) {
    devsim::DeviceState state;
    state.model = 9;
    StartDevice(Opts(state));
    m_db = Db();
    PrepareDatabaseFile(m_db);
    m_dlg->m_deviceModel = 255;

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kNotCorrectModel);
    EXPECT_EQ(CountTranscript("\"VBD\""), 0);
}

// A DB that cannot be written is refused before any traffic (the stamp query
// included), with the message the model and the kind give first: a device that does
// not take this kind of DB, or whose versions were not read, hears "Not correct model";
// any other device, "Invalid GPS DB".
constexpr std::uint8_t kNotRead = 255; // the device's versions were not read

class GpsDbRefusal : public GpsDb {
  protected:
    devsim::DeviceState StartModel(std::uint8_t deviceCode) {
        devsim::DeviceState state;
        state.model = deviceCode == kNotRead ? 9 : deviceCode;
        StartDevice(Opts(state));
        return state;
    }
    void PrepareDevice(const devsim::DeviceState& state, std::uint8_t deviceCode) {
        PrepareDeviceValues(state);
        if (deviceCode == kNotRead) {
            m_dlg->m_deviceModel = kNotRead;
        }
    }
    // The message, and neither the DB step's stamp query nor the DB write (a version
    // read after a completed run asks for the stamp with the other versions).
    void ExpectNoDbTraffic(const char* message) {
        EXPECT_EQ(OnlyMessage(), message) << Transcript();
        EXPECT_EQ(CountTranscript("\"VBD\""), CountTranscript("\"SWV\"")) << Transcript();
        EXPECT_EQ(CountTranscript("\"DBW\""), 0);
    }
};

// A DB section whose declared length is below 12 or runs past the end of the file.
struct LengthRefusalCase {
    const char* name;
    std::uint32_t declared;
    std::uint8_t deviceCode;
    const char* message;
};

class GpsDbLength : public GpsDbRefusal, public ::testing::WithParamInterface<LengthRefusalCase> {};

TEST_P(GpsDbLength, OutOfReachIsRefused) {
    const LengthRefusalCase& c = GetParam();
    const devsim::DeviceState state = StartModel(c.deviceCode);
    PackageParts parts;
    parts.gpsDb = Db();
    const BuildResult built = BuildImagePackage(parts);
    ASSERT_TRUE(built.ok);
    std::vector<std::uint8_t> bytes = built.bytes;
    // The GPS DB header follows the 12-byte package header directly.
    ASSERT_TRUE(pkgfmt::TagEquals(bytes.data() + 12, pkgfmt::kGpsDbMagic, 4));
    pkgfmt::PutLe32(bytes.data() + 20, c.declared);
    PreparePackage(parts);
    m_dlg->m_filePath = WriteFile(bytes);
    PrepareDevice(state, c.deviceCode);

    RunWorker();

    ExpectNoDbTraffic(c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GpsDbLength,
    ::testing::Values(
        LengthRefusalCase{"One", 1, 9, dltext::kInvalidGpsDb},
        LengthRefusalCase{"Eleven", 11, 9, dltext::kInvalidGpsDb},
        LengthRefusalCase{"PastTheEnd", 10 * 128 + 100, 9, dltext::kInvalidGpsDb},
        LengthRefusalCase{"Largest", 0xFFFFFFF0u, 9, dltext::kInvalidGpsDb},
        LengthRefusalCase{"ElevenOnBrava", 11, 3, dltext::kNotCorrectModel},
        LengthRefusalCase{"PastTheEndOnBrava", 10 * 128 + 100, 3, dltext::kNotCorrectModel},
        LengthRefusalCase{"ElevenOnUnreadDevice", 11, kNotRead, dltext::kNotCorrectModel},
        LengthRefusalCase{"PastTheEndOnUnknownModel", 10 * 128 + 100, 5, dltext::kInvalidGpsDb}),
    [](const auto& info) { return std::string(info.param.name); });

// A DB that holds no whole packet before its trailer would have the device erase its
// database and receive nothing, in a database file as in an image package.
struct NoPacketCase {
    const char* name;
    std::size_t dataBytes; // DB data before the trailer
    bool databaseFile;
    std::uint8_t deviceCode;
    const char* message;
};

class GpsDbWithoutPackets : public GpsDbRefusal,
                            public ::testing::WithParamInterface<NoPacketCase> {};

TEST_P(GpsDbWithoutPackets, IsRefused) {
    const NoPacketCase& c = GetParam();
    const devsim::DeviceState state = StartModel(c.deviceCode);
    GpsDbPart db = Db();
    db.data = Pattern(c.dataBytes, 12);
    db.padToPacket = false;
    if (c.databaseFile) {
        PrepareDatabaseFile(db);
    } else {
        PackageParts parts;
        parts.gpsDb = db;
        PreparePackage(parts);
    }
    PrepareDevice(state, c.deviceCode);

    RunWorker();

    ExpectNoDbTraffic(c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GpsDbWithoutPackets,
    ::testing::Values(
        NoPacketCase{"FileOfTrailerOnly", 0, true, 9, dltext::kInvalidGpsDb},
        NoPacketCase{"FileOf127DataBytes", 127, true, 9, dltext::kInvalidGpsDb},
        NoPacketCase{"SectionOfTrailerOnly", 0, false, 9, dltext::kInvalidGpsDb},
        NoPacketCase{"SectionOf100DataBytes", 100, false, 9, dltext::kInvalidGpsDb},
        NoPacketCase{"FileOfTrailerOnlyOnBrava", 0, true, 3, dltext::kNotCorrectModel},
        NoPacketCase{"FileOf127DataBytesOnLumo", 127, true, 1, dltext::kNotCorrectModel},
        NoPacketCase{"SectionOf100DataBytesOnSirraNZeal", 100, false, 8, dltext::kNotCorrectModel},
        NoPacketCase{"FileOfTrailerOnlyOnUnreadDevice", 0, true, kNotRead,
                     dltext::kNotCorrectModel},
        NoPacketCase{"SectionOfTrailerOnlyOnUnknownModel", 0, false, 5, dltext::kInvalidGpsDb}),
    [](const auto& info) { return std::string(info.param.name); });

// A database file that is empty when the download opens it has no GPS DB: nothing is
// asked or written, whatever the device's model, and the run is no success.
class EmptyDatabaseFile : public GpsDbRefusal,
                          public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(EmptyDatabaseFile, WritesNothing) {
    const devsim::DeviceState state = StartModel(GetParam());
    PrepareDatabaseFile(Db());
    PrepareDevice(state, GetParam());
    WriteFile({}, "database.bin");

    RunWorker();

    ExpectNoDbTraffic(dltext::kInvalidGpsDb);
    EXPECT_THAT(StatusTexts(), ElementsAre(""));
    EXPECT_EQ(m_dlg->m_dbLength, 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, EmptyDatabaseFile, ::testing::Values(9, 3),
                         [](const auto& info) { return "Model" + std::to_string(info.param); });

// The ACK that ends the erase is lost and the device goes back to rest, announcing
// itself with its probe byte: the tool breaks off instead of taking the probe bytes for
// "still erasing".
TEST_F(GpsDb, DeviceBackAtRestDuringTheEraseBreaksOff) {
    RunDatabaseFile(9, 20240115, {"db.erase:idle"});
    EXPECT_EQ(OnlyMessage(), dltext::kFailed) << Transcript();
    EXPECT_TRUE(Device().Stored("db").empty());
    EXPECT_EQ(CountTranscript("rx \"END\""), 0) << Transcript();
    // At the first probe byte, not at the limit of the erase.
    ASSERT_NE(m_line->Virtual(), nullptr);
    EXPECT_LT(m_line->Virtual()->Now(), std::chrono::seconds(5));
}

} // namespace
