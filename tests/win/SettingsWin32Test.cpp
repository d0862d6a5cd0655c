// The settings file through the private-profile functions: defaults, buffer limits,
// writes that keep the other keys, and the same text format as on Linux.
#include "app/Settings.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <windows.h>

using kendral::platform::Settings;

namespace fs = std::filesystem;

namespace {

// Each test works in a directory named after the process id and the test itself, so no settings
// file carries over from one test to another. SetUp also clears a directory left by an earlier
// process that had the same id.
class SettingsWin32Test : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kendral-settings-" + std::to_string(::GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // With the error_code overload a failed clean-up does not throw out of TearDown.
        fs::remove_all(dir, ec);
    }
    std::string Path() const { return Settings::PathIn(dir.string()); }
    // Binary mode here and in ReadFile keeps "\r\n" untranslated, so tests can compare exact
    // bytes. The temporary stream is closed before the function returns.
    void WriteFile(const std::string& text) { std::ofstream(Path(), std::ios::binary) << text; }
    std::string ReadFile() {
        std::ifstream in(Path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir;
};

TEST_F(SettingsWin32Test, FirstRunCreatesAnEmptyFileAndReadsDefaults) {
    Settings s(Path());
    EXPECT_EQ(Path(), dir.string() + "\\" + Settings::kFileName);
    EXPECT_TRUE(s.EnsureExists());
    EXPECT_TRUE(fs::exists(Path()));
    EXPECT_EQ(fs::file_size(Path()), 0u);
    // The new file is empty, so the single space expected here can only be the default handed
    // back.
    EXPECT_EQ(s.ReadString(Settings::kSectionAutoConnect, Settings::kKeyAutoConnectState,
                           Settings::kDefaultString, Settings::kAutoConnectBuffer),
              " ");
    EXPECT_EQ(s.ReadInt(Settings::kSectionLogging, Settings::kKeyLogEnabled, 0), 0);
}

TEST_F(SettingsWin32Test, ExistingFileIsLeftAsItIs) {
    WriteFile("[logging]\r\nlog enabled=1\r\n");
    Settings s(Path());
    EXPECT_TRUE(s.EnsureExists());
    // Comparing the whole text shows that EnsureExists neither empties nor rewrites a file that is
    // already there.
    EXPECT_EQ(ReadFile(), "[logging]\r\nlog enabled=1\r\n");
    EXPECT_EQ(s.ReadInt(Settings::kSectionLogging, Settings::kKeyLogEnabled, 0), 1);
}

TEST_F(SettingsWin32Test, ValuesAreCutToTheirBuffer) {
    // Both 300-character values are longer than the buffers used below, which let through the
    // first 259 and 254 characters.
    WriteFile("[latest_file]\r\nFILE_PATH=" + std::string(300, 'p') +
              "\r\nFILE_NAME=" + std::string(300, 'n') +
              "\r\n[Auto Connect Check Box]\r\nAuto Connect State="
              "Check On and more\r\n");
    Settings s(Path());
    EXPECT_EQ(s.ReadString(Settings::kSectionLatestFile, Settings::kKeyFilePath, " ",
                           Settings::kFilePathBuffer),
              std::string(259, 'p'));
    EXPECT_EQ(s.ReadString(Settings::kSectionLatestFile, Settings::kKeyFileName, " ",
                           Settings::kFileNameBuffer),
              std::string(254, 'n'));
    // The cut falls after nine characters, so the blank after "On" is kept. "Check Off" is also
    // nine characters long and therefore fits whole.
    EXPECT_EQ(s.ReadString(Settings::kSectionAutoConnect, Settings::kKeyAutoConnectState, " ",
                           Settings::kAutoConnectBuffer),
              "Check On ");
    // Without a buffer argument all 300 characters come back, so the limit belongs to the single
    // read and not to the stored value.
    EXPECT_EQ(s.ReadString(Settings::kSectionLatestFile, Settings::kKeyFilePath, " ").size(), 300u);
}

// The file starts with one unrelated key. Two sections are then added and one key is written
// twice, so the reads must find the later value, the path with its blank and backslashes, and the
// untouched 2.
TEST_F(SettingsWin32Test, WritesKeepTheOtherKeysAndReadBack) {
    WriteFile("[logging]\r\nlog enabled=2\r\n");
    Settings s(Path());
    ASSERT_TRUE(s.WriteString(Settings::kSectionAutoConnect, Settings::kKeyAutoConnectState,
                              Settings::kCheckOn));
    ASSERT_TRUE(s.WriteString(Settings::kSectionLatestFile, Settings::kKeyFilePath,
                              "C:\\pkg\\update v2.bin"));
    ASSERT_TRUE(
        s.WriteString(Settings::kSectionLatestFile, Settings::kKeyFileName, "update v2.bin"));
    ASSERT_TRUE(s.WriteString(Settings::kSectionAutoConnect, Settings::kKeyAutoConnectState,
                              Settings::kCheckOff));
    EXPECT_EQ(s.ReadString(Settings::kSectionAutoConnect, Settings::kKeyAutoConnectState, " ",
                           Settings::kAutoConnectBuffer),
              "Check Off");
    EXPECT_EQ(s.ReadString(Settings::kSectionLatestFile, Settings::kKeyFilePath, " "),
              "C:\\pkg\\update v2.bin");
    EXPECT_EQ(s.ReadInt(Settings::kSectionLogging, Settings::kKeyLogEnabled, 0), 2);
    // The raw text is searched as well, because reading back through Settings alone would not show
    // how the keys are laid out on disk.
    const std::string text = ReadFile();
    EXPECT_NE(text.find("[latest_file]"), std::string::npos);
    EXPECT_NE(text.find("FILE_NAME=update v2.bin"), std::string::npos);
    EXPECT_NE(text.find("log enabled=2"), std::string::npos);
}

TEST_F(SettingsWin32Test, LineBreaksAndMissingFileAreRefused) {
    Settings s(Path());
    // Written as it is, this value would put "[x]" on a line of its own, where it would read as a
    // section header. The refusal must come before anything is created, hence the check that no
    // file exists.
    EXPECT_FALSE(s.WriteString("latest_file", "FILE_NAME", "a\r\n[x]"));
    EXPECT_FALSE(fs::exists(Path()));
    // With no file to work on, writes report failure, while reads fall back to the caller's
    // default, here "dflt" and 7.
    Settings none("");
    EXPECT_FALSE(none.EnsureExists());
    EXPECT_FALSE(none.WriteString("a", "b", "c"));
    EXPECT_EQ(none.ReadString("a", "b", "dflt"), "dflt");
    EXPECT_EQ(none.ReadInt("a", "b", 7), 7);
}

TEST_F(SettingsWin32Test, OnlyTheExactCheckOnText) {
    WriteFile("[Auto Connect Check Box]\r\nAuto Connect State=check on\r\n");
    Settings s(Path());
    // The strings are compared case-sensitively, so the lower-case value must not match kCheckOn.
    EXPECT_NE(s.ReadString(Settings::kSectionAutoConnect, Settings::kKeyAutoConnectState, " ",
                           Settings::kAutoConnectBuffer),
              Settings::kCheckOn);
}

} // namespace
