// kendral-pkg as a program: build from a manifest, then inspect what it wrote.
#include "KendralVersion.h"
#include "PackageFiles.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace {

struct RunResult {
    // Stays -1 when popen fails and is set to -1 when the program does not exit normally, so it
    // cannot be confused with a real exit code of 0 to 255.
    int exitCode = -1;
    std::string out; // stdout and stderr together
};

RunResult RunPkg(const std::string& args) {
    RunResult r;
    // The arguments reach the shell as they are, so a path with spaces would need quotes from the
    // caller. Because stderr joins stdout, a test that parses the output as JSON also fails if the
    // tool prints a warning beside it.
    const std::string cmd =
        std::string(KENDRAL_BINARY_DIR) + "/tools/pkg/kendral-pkg " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        return r;
    }
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    // Reading to the end before pclose gives the complete output and keeps the tool from stalling
    // on a full pipe.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
        r.out.append(buf.data(), n);
    }
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Gives each test its own directory, borrowed from a TempPackage whose empty file goes unused.
// Manifest, image files and output lie beside that file and are removed with the fixture.
class PkgTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a build without the tool shows up
        // as skipped and not as failed.
        if (!std::filesystem::exists(std::string(KENDRAL_BINARY_DIR) + "/tools/pkg/kendral-pkg")) {
            GTEST_SKIP() << "kendral-pkg is not built";
        }
    }
    // The path is the same on each call, so a new manifest overwrites the previous one: run the
    // tool before calling this again.
    std::string Manifest(const std::string& text) {
        const std::string path = m_dir.Dir() + "/manifest.json";
        // The temporary stream ends with this statement, which flushes and closes the file before
        // the tool opens it.
        std::ofstream(path) << text;
        return path;
    }
    std::string Out() const { return m_dir.Dir() + "/out.bin"; }

    TempPackage m_dir{Bytes{}};
};

TEST_F(PkgTool, BuildsWhatInspectReadsBack) {
    std::ofstream(m_dir.Dir() + "/ui.img", std::ios::binary) << std::string(1000, 'u');
    const auto built = RunPkg("build " + Manifest(R"({"model": 9,
        "ui": {"file": "ui.img", "version": 12},
        "gps": {"size": 600, "version": 21},
        "sound": {"size": 100, "version": 7},
        "gps_db": {"size": 128, "kind": "IRDB", "stamp": 20140131, "control_word": 4660}})") +
                              " -o " + Out());
    ASSERT_EQ(built.exitCode, 0) << built.out;
    // The package ends with an IRDB trailer: the builder must say what it did about it.
    EXPECT_NE(built.out.find("IRDB"), std::string::npos) << built.out;

    const auto inspected = RunPkg("inspect " + Out() + " --json");
    ASSERT_EQ(inspected.exitCode, 0) << inspected.out;
    const auto j = nlohmann::json::parse(inspected.out);
    EXPECT_EQ(j["kind"], "image-package");
    EXPECT_EQ(j["header"]["header_length"], 24);
    EXPECT_EQ(j["ui"]["version"], 12);
    EXPECT_EQ(j["ui"]["offset"], 24);
    EXPECT_EQ(j["gps"]["version"], 21);
    EXPECT_EQ(j["gps"]["offset"], 24 + 1033);
    EXPECT_EQ(j["sound"]["version"], 7);
    EXPECT_EQ(j["sound"]["size"], 1024);
    EXPECT_EQ(j["model"], "Sirra Israel");
    EXPECT_EQ(j["gps_db"]["kind"], 2);
    EXPECT_EQ(j["gps_db"]["stamp"], 20140131);
    EXPECT_EQ(j["gps_db"]["control_word"], 4660);
    EXPECT_EQ(j["gps_db"]["display"], ",2014/01/31");
    EXPECT_EQ(j["inspection"]["accepted"], true);
    EXPECT_EQ(j["download"]["device_models"], nlohmann::json::array({9}));

    // The text report, for this package and for one cut short: no line ends in a space.
    const auto text = RunPkg("inspect " + Out());
    EXPECT_NE(text.out.find("\ndevice models    9\n"), std::string::npos) << text.out;
    std::filesystem::resize_file(Out(), std::filesystem::file_size(Out()) - 50);
    const auto cut = RunPkg("inspect " + Out());
    EXPECT_NE(cut.out.find("\ndevice models    none\n"), std::string::npos) << cut.out;
    for (const std::string& report : {text.out, cut.out}) {
        EXPECT_EQ(report.find(" \n"), std::string::npos) << report;
    }
}

TEST_F(PkgTool, ReportsFailedDownloadChecks) {
    const auto built = RunPkg("build " + Manifest(R"({"model": 7,
        "dsp": {"size": 10, "version": 1, "tag": "DSX"},
        "gps_db": {"size": 128, "kind": "LRDB", "stamp": 20140131, "control_word": 0}})") +
                              " -o " + Out());
    // The builder accepts the odd tag DSX; rejecting it is left to inspect, which exits with 1 but
    // still prints its JSON.
    ASSERT_EQ(built.exitCode, 0) << built.out;
    const auto inspected = RunPkg("inspect " + Out() + " --json");
    EXPECT_EQ(inspected.exitCode, 1);
    const auto j = nlohmann::json::parse(inspected.out);
    EXPECT_EQ(j["inspection"]["accepted"], false);
    std::map<std::string, bool> pass;
    for (const auto& c : j["download"]["checks"]) {
        pass[c["part"]] = c["pass"];
    }
    // at() throws when a part is missing, whereas operator[] would add it as false and make an
    // absent check look like a failed one.
    EXPECT_FALSE(pass.at("DSP"));
    EXPECT_FALSE(pass.at("GPS DB"));
}

// Exit code 2 stands for wrong usage or input that cannot be opened or parsed, 1 for input that
// was read and then refused. An LRDB database file belongs to the second group, because the reader
// knows such files by the IRDB at their end.
TEST_F(PkgTool, UsageAndFileErrors) {
    EXPECT_EQ(RunPkg("--help").exitCode, 0);
    EXPECT_EQ(RunPkg("").exitCode, 2);
    EXPECT_EQ(RunPkg("inspect").exitCode, 2);
    EXPECT_EQ(RunPkg("inspect " + m_dir.Dir() + "/missing.bin").exitCode, 2);
    EXPECT_EQ(RunPkg("build " + Manifest(R"({"type": "database-file",
        "gps_db": {"size": 128, "kind": "LRDB", "stamp": 20140131}})") +
                     " -o " + Out())
                  .exitCode,
              1);
    EXPECT_EQ(RunPkg("build " + Manifest("{not json") + " -o " + Out()).exitCode, 2);
    // Three bytes are fewer than the kind tag at the end of a file, so the file opens but its kind
    // cannot be read.
    std::ofstream(Out(), std::ios::binary) << "abc";
    const auto inspected = RunPkg("inspect " + Out() + " --json");
    EXPECT_EQ(inspected.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(inspected.out)["file_error"], true);
}

// A file argument that cannot be read or written is a sentence with the system's
// reason and exit code 2, never a crash.
TEST_F(PkgTool, FilesThatCannotBeReadOrWrittenAreNamedWithTheReason) {
    const std::string dir = m_dir.Dir();
    const std::string manifest = Manifest(R"({"ui": {"size": 100}})");
    struct Case {
        std::string args;
        std::string says;
    };
    const Case cases[] = {
        {"build " + dir + " -o " + Out(), "cannot read manifest " + dir + ": Is a directory"},
        {"build " + dir + "/missing.json -o " + Out(), ": No such file or directory"},
        {"build " + manifest + " -o " + dir, "cannot write " + dir + ": Is a directory"},
        {"inspect " + dir, "cannot open the package " + dir + ": Is a directory"},
    };
    for (const Case& c : cases) {
        const auto r = RunPkg(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // A part's file that is a directory, named by its key.
    const auto r = RunPkg("build " + Manifest(R"({"ui": {"file": "."}})") + " -o " + Out());
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find(R"("ui.file": cannot read )"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": Is a directory"), std::string::npos) << r.out;
}

// Each fault of a manifest is reported with the key that holds it.
TEST_F(PkgTool, ManifestErrorsNameTheKey) {
    struct Case {
        const char* manifest;
        const char* says;
    };
    // The ranges come from the packed trailer field: 10 bits for the version give 0 to 1023, and 6
    // bits for the model give 0 to 63. The expected texts are matched as parts of the output, so
    // some stop early.
    const Case cases[] = {
        {R"({"ui": {"size": 100, "version": "12"}})",
         R"("ui.version": must be a whole number from 0 to 1023, found string "12")"},
        {R"({"model": 64, "ui": {"size": 100}})",
         R"("model": must be a whole number from 0 to 63)"},
        {R"({"dsp": {"size": -1}})", R"("dsp.size": must be a whole number)"},
        {R"({"gps": [1]})", R"("gps": must be an object, found an array)"},
        {R"({"sound": {"size": 10, "pad": "no"}})", R"("sound.pad": must be true or false)"},
        {R"({"gps_db": {"size": 128, "kind": "ABCD", "stamp": 1}})", R"("gps_db.kind": must be)"},
        {R"({"gps_db": {"size": 128, "kind": 2}})", R"("gps_db": needs "stamp")"},
        {R"({"ui": {"file": "missing.img"}})", R"("ui.file": cannot read)"},
        {R"({"ui": {"size": 10, "magic": "DRS"}})", R"("ui.magic": must have 4 characters)"},
        {R"({"type": "database"})", R"("type": must be "image-package" or "database-file")"},
        {"{not json", "not valid JSON: parse error at line 1"},
    };
    for (const Case& c : cases) {
        const auto r = RunPkg("build " + Manifest(c.manifest) + " -o " + Out());
        EXPECT_EQ(r.exitCode, 2) << c.manifest;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.manifest << "\n" << r.out;
        // The JSON library puts json.exception into its own error texts; its absence shows that
        // the tool words the message itself.
        EXPECT_EQ(r.out.find("json.exception"), std::string::npos) << r.out;
    }
    // A key the tool does not know is named, and the package is still built.
    const auto typo =
        RunPkg("build " + Manifest(R"({"ui": {"size": 10, "verison": 4}})") + " -o " + Out());
    EXPECT_EQ(typo.exitCode, 0) << typo.out;
    EXPECT_NE(typo.out.find(R"(unknown key "ui.verison")"), std::string::npos) << typo.out;
}

TEST_F(PkgTool, CommandLineConventions) {
    const std::string manifest = Manifest(R"({"model": 7, "ui": {"size": 600, "version": 3}})");
    // build without -o names what is missing.
    const auto noOut = RunPkg("build " + manifest);
    EXPECT_EQ(noOut.exitCode, 2);
    EXPECT_NE(noOut.out.find("-o FILE"), std::string::npos) << noOut.out;
    // A usage error must be found before anything is written.
    EXPECT_FALSE(std::filesystem::exists(Out()));

    // "--opt=value", "--opt value" and the short options alike.
    ASSERT_EQ(RunPkg("build " + manifest + " --output=" + Out()).exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(RunPkg("inspect -j " + Out()).out)["ui"]["version"], 3);
    // The option may also come before the manifest. This build replaces the output of the one
    // above.
    ASSERT_EQ(RunPkg("build --output " + Out() + " " + manifest).exitCode, 0);
    EXPECT_EQ(RunPkg("inspect " + Out() + " --json").exitCode, 0);

    const auto version = RunPkg("--version");
    EXPECT_EQ(version.exitCode, 0);
    // The whole output is compared, so an extra line on stdout or stderr would fail the test.
    EXPECT_EQ(version.out, std::string("kendral-pkg ") + kendral::kVersion + "\n");
    // What the parser refuses is a usage error.
    for (const std::string& bad : {"build " + manifest + " -o", std::string("inspect --frob x"),
                                   std::string("bogus"), std::string("inspect a b")}) {
        // In order: an option without its value, an unknown option, an unknown command and one
        // argument too many.
        EXPECT_EQ(RunPkg(bad).exitCode, 2) << bad;
    }
}

} // namespace
