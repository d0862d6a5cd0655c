// The settings file: private-profile reading rules, truncation, defaults, and writes
// that keep the rest of the file.
#include "app/Settings.h"
#include "app/IniProfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using kendral::platform::Settings;

namespace fs = std::filesystem;

namespace {

// Tests the settings at two levels: IniProfile looks up and edits text held in memory, and
// Settings reads and writes a file on disk. Each SettingsFile test works in a TempDir of its own,
// which is created with the fixture and removed with it, so no test sees another's file. WriteAll
// and ReadAll reach that file without going through Settings, so that its results are compared
// with the raw bytes.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the unique suffix over the six X's in place, so they must end the name
        // and the string must be writable.
        std::string tmpl = (fs::temp_directory_path() / "kendral-settings-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error_code, a failed removal is ignored; the overload without one throws, and an
        // exception leaving a destructor ends the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    // The stream is a temporary, closed at the end of the statement, so the text can be read back
    // by the next one.
    std::ofstream(path, std::ios::binary) << text;
}

struct LookupCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    // nullopt means that the key was not found; an empty string means that it is there with no
    // value.
    std::optional<std::string> expected;
};

class IniLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookup, FindsTheValueAsThePrivateProfileRulesSay) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(IniProfile(c.text).Get(c.section, c.key), c.expected);
}

// The lambda turns each name into the test's suffix, so names must be unique and hold only
// letters, digits or underscores. In LaterSectionOfSameNameSearched the first [s] has no k and [t]
// is another section, so the search goes on to [S] and gives 2.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniLookup,
    ::testing::Values(
        LookupCase{"SectionAndKeyIgnoreCase",
                   "[AUTO connect check box]\nauto CONNECT state=Check On\n",
                   "Auto Connect Check Box", "Auto Connect State", "Check On"},
        LookupCase{"ValueKeepsItsCase", "[s]\nk=check on\n", "s", "k", "check on"},
        LookupCase{"BlanksAroundNamesAndValueDropped", "  [ s ]  \n\t k \t=\t  v w \t\n", "s", "k",
                   "v w"},
        LookupCase{"FirstDuplicateWins", "[s]\nk=first\nk=second\n[s]\nk=third\n", "s", "k",
                   "first"},
        LookupCase{"LaterSectionOfSameNameSearched", "[s]\na=1\n[t]\nk=x\n[S]\nk=2\n", "s", "k",
                   "2"},
        LookupCase{"QuotesRemoved", "[s]\nk=\" padded \"\n", "s", "k", " padded "},
        LookupCase{"NoInlineComment", "[s]\nk=C:\\a ;b\n", "s", "k", "C:\\a ;b"},
        LookupCase{"CommentLineSkipped", "[s]\n;k=no\nk=yes\n", "s", "k", "yes"},
        LookupCase{"EqualsInValueKept", "[s]\nk=a=b\n", "s", "k", "a=b"},
        LookupCase{"EmptyValueIsNotMissing", "[s]\nk=\n", "s", "k", ""},
        LookupCase{"KeyInOtherSectionNotFound", "[t]\nk=v\n", "s", "k", std::nullopt},
        LookupCase{"KeyBeforeAnySectionNotFound", "k=v\n[s]\n", "s", "k", std::nullopt},
        LookupCase{"CrLfLineEnds", "[s]\r\nk=v\r\n", "s", "k", "v"},
        LookupCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        LookupCase{"IndentedKeyIsAKeyNotAContinuation", "[s]\na=1\n   k=v\n", "s", "k", "v"}),
    [](const auto& info) { return std::string(info.param.name); });

// "s" and "key" match [S] and Key without regard to case, and the file's own spelling and CR LF
// ends stay.
TEST(IniProfileSet, ReplacesOnlyTheValueAndKeepsEveryOtherLine) {
    IniProfile p("; settings\r\n[Other]\r\nx = 1\r\n[S]\r\nKey=old\r\nz=2\r\n");
    ASSERT_TRUE(p.Set("s", "key", "new"));
    EXPECT_EQ(p.Text(), "; settings\r\n[Other]\r\nx = 1\r\n[S]\r\nKey=new\r\nz=2\r\n");
}

// The new key goes right after x=1, before the blank line that parts the sections. The text ends
// in y=2 without a line break, so one must be added before [c], or the header would become part of
// that value.
TEST(IniProfileSet, AddsKeyToItsSectionAndSectionAtTheEnd) {
    IniProfile p("[a]\nx=1\n\n[b]\ny=2");
    ASSERT_TRUE(p.Set("a", "k", "v"));
    ASSERT_TRUE(p.Set("c", "k2", "v2"));
    EXPECT_EQ(p.Text(), "[a]\nx=1\nk=v\n\n[b]\ny=2\n[c]\nk2=v2\n");
}

// Reading drops outer blanks and quotes, so Set has to write such values in a form that survives
// it. The second IniProfile parses the text afresh, which proves the round trip.
TEST(IniProfileSet, ValuesComeBackUnchanged) {
    for (const std::string v : {" ", " lead", "trail\t", "\"quoted\"", "'x'", "a;b", ""}) {
        IniProfile p;
        ASSERT_TRUE(p.Set("s", "k", v));
        EXPECT_EQ(IniProfile(p.Text()).Get("s", "k"), v) << "value [" << v << "]";
    }
}

// Written as it stands, the first value would end its line and open a section with a key of its
// own. A refused Set leaves the text untouched.
TEST(IniProfileSet, RefusesLineBreaksThatWouldAddKeys) {
    IniProfile p("[s]\nk=v\n");
    EXPECT_FALSE(p.Set("s", "k", "x\n[s]\nother=1"));
    EXPECT_FALSE(p.Set("s", "k\r", "x"));
    EXPECT_EQ(p.Text(), "[s]\nk=v\n");
}

// GoogleTest builds a new fixture for each test, so dir_ starts empty and the settings file does
// not exist until the test makes it.
class SettingsFile : public ::testing::Test {
  protected:
    std::string IniPath() const { return Settings::PathIn(dir_.Path()); }
    TempDir dir_;
};

TEST_F(SettingsFile, PathIsTheDirectoryAndTheFixedNameWhateverTheLength) {
    EXPECT_EQ(Settings::PathIn("/a/b"), "/a/b/QuorinTessel(IL)Toolv00.ini");
    const std::string deep = "/" + std::string(300, 'd');
    EXPECT_EQ(Settings::PathIn(deep), deep + "/QuorinTessel(IL)Toolv00.ini");
    EXPECT_EQ(Settings::PathIn(""), (fs::current_path() / Settings::kFileName).string());
}

// The missing strings come back as the caller's default, a single blank, and not as an empty
// string.
TEST_F(SettingsFile, FirstRunCreatesAnEmptyFileAndGivesTheDefaults) {
    const Settings s(IniPath());
    ASSERT_TRUE(s.EnsureExists());
    EXPECT_TRUE(fs::exists(IniPath()));
    EXPECT_EQ(fs::file_size(IniPath()), 0u);
    EXPECT_EQ(s.ReadString("Auto Connect Check Box", "Auto Connect State", " ", 10), " ");
    EXPECT_EQ(s.ReadString("latest_file", "FILE_PATH", " ", 260), " ");
    EXPECT_EQ(s.ReadInt("logging", "log enabled", 0), 0);
    EXPECT_TRUE(s.ReadExtraPorts().empty());
}

TEST_F(SettingsFile, EnsureExistsLeavesAnExistingFileAlone) {
    WriteAll(IniPath(), "[logging]\nlog enabled=1\n");
    Settings(IniPath()).EnsureExists();
    EXPECT_EQ(ReadAll(IniPath()), "[logging]\nlog enabled=1\n");
}

// The size counts a terminator, as for a C buffer: 10 leaves 9 characters, so "Check On please" is
// cut to "Check On " and keeps its last blank, since the cut comes after the trimming.
TEST_F(SettingsFile, ValuesLongerThanTheirBufferAreCutToBufferLessOne) {
    const std::string longPath(400, 'p');
    WriteAll(IniPath(), "[Auto Connect Check Box]\nAuto Connect State=Check On please\n"
                        "[latest_file]\nFILE_PATH=" +
                            longPath + "\nFILE_NAME=" + longPath + "\n");
    const Settings s(IniPath());
    EXPECT_EQ(s.ReadString("Auto Connect Check Box", "Auto Connect State", " ", 10), "Check On ");
    EXPECT_EQ(s.ReadString("latest_file", "FILE_PATH", " ", 260), std::string(259, 'p'));
    EXPECT_EQ(s.ReadString("latest_file", "FILE_NAME", " ", 255), std::string(254, 'p'));
}

// The default stands in for a missing key only: "abc" is present and reads as 0, not 7. Digits
// count up to the first other character, so "12abc" gives 12.
TEST_F(SettingsFile, IntegersReadLikeThePrivateProfile) {
    WriteAll(IniPath(), "[logging]\nlog enabled=2\n[n]\nneg=-3\ntext=abc\nlead=12abc\n");
    const Settings s(IniPath());
    EXPECT_EQ(s.ReadInt("logging", "log enabled", 0), 2);
    EXPECT_EQ(s.ReadInt("n", "neg", 0), -3);
    EXPECT_EQ(s.ReadInt("n", "text", 7), 0);
    EXPECT_EQ(s.ReadInt("n", "lead", 0), 12);
    EXPECT_EQ(s.ReadInt("n", "missing", 7), 7);
}

TEST_F(SettingsFile, WriteKeepsTheOtherKeysAndLeavesNoTemporaryFile) {
    WriteAll(IniPath(), "[logging]\nlog enabled=1\n[latest_file]\nFILE_PATH=/x/a.bin\n"
                        "FILE_NAME=a.bin\n[serial]\nextra ports=pts/9\n");
    const Settings s(IniPath());
    ASSERT_TRUE(s.WriteString("Auto Connect Check Box", "Auto Connect State", "Check On"));
    ASSERT_TRUE(s.WriteString("latest_file", "FILE_PATH", "/y/b.bin"));
    EXPECT_EQ(s.ReadString("Auto Connect Check Box", "Auto Connect State", " ", 10), "Check On");
    EXPECT_EQ(s.ReadString("latest_file", "FILE_PATH", " ", 260), "/y/b.bin");
    EXPECT_EQ(s.ReadString("latest_file", "FILE_NAME", " ", 255), "a.bin");
    EXPECT_EQ(s.ReadInt("logging", "log enabled", 0), 1);
    EXPECT_EQ(s.ReadExtraPorts(), std::vector<std::string>{"pts/9"});
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.Path())) {
        ++entries;
    }
    // Just the settings file itself; a temporary file left by either write would raise the count.
    EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFile, WriteKeepsThePermissionsOfTheFile) {
    WriteAll(IniPath(), "[s]\nk=v\n");
    // Owner-only access differs from what a new file gets under a usual umask, so a write that
    // replaced the file without carrying its mode over would show here.
    fs::permissions(IniPath(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(Settings(IniPath()).WriteString("s", "k", "w"));
    EXPECT_EQ(fs::status(IniPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A run of commas and blanks counts as one separator, and the commas at the end add no empty port.
// Names stay as written, with or without /dev/.
TEST_F(SettingsFile, ExtraPortsSplitAtCommasAndBlanks) {
    WriteAll(IniPath(), "[serial]\nextra ports = pts/3, /dev/ttyUSB4  ttyACM0,,\n");
    EXPECT_EQ(Settings(IniPath()).ReadExtraPorts(),
              (std::vector<std::string>{"pts/3", "/dev/ttyUSB4", "ttyACM0"}));
}

TEST(SettingsUnwritable, DefaultsAndFailedWritesWithoutACrash) {
    // /proc refuses new files even to a privileged user; a missing directory as well.
    for (const std::string& dir : {std::string("/proc"), std::string("/nonexistent/kendral")}) {
        const Settings s(Settings::PathIn(dir));
        EXPECT_FALSE(s.EnsureExists()) << dir;
        EXPECT_EQ(s.ReadString("latest_file", "FILE_NAME", " ", 255), " ");
        EXPECT_EQ(s.ReadInt("logging", "log enabled", 0), 0);
        EXPECT_FALSE(s.WriteString("Auto Connect Check Box", "Auto Connect State", "Check On"));
    }
    // An empty path behaves like one that cannot be created: reads give the default and writes
    // report failure.
    const Settings none("");
    EXPECT_EQ(none.ReadString("s", "k", " ", 10), " ");
    EXPECT_FALSE(none.WriteString("s", "k", "v"));
}

} // namespace
