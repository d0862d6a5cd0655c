// Paths that are not regular files: a FIFO, a directory, a character device. Each is
// refused at once, as a file that cannot be opened, by every way the tool opens a file
// (a FIFO without a writer would otherwise hold the open for ever).
#include "PackageFiles.h"
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/Settings.h"
#include "download/TransferLog.h"
#include "platform/CFile.h"
#include "support/RecordingWindow.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using kendral::app::CFWUpdateManagerDlg;
using kendral::platform::CFile;
using kendral::platform::Settings;

namespace ctl = kendral::app::ctl;

namespace {

// One kind of path: the name becomes part of the test name, and make creates the path below dir
// and returns it.
struct NonRegular {
    const char* name;
    std::string (*make)(const std::string& dir);
};

// A plain open for reading succeeds on a directory and on /dev/null, so these rows need a check of
// the file type, not just a failing system call.
const NonRegular kPaths[] = {
    {"Fifo",
     [](const std::string& dir) {
         const std::string p = dir + "/fifo.bin";
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
     }},
    {"Directory",
     [](const std::string& dir) {
         const std::string p = dir + "/folder.bin";
         std::filesystem::create_directory(p);
         return p;
     }},
    {"CharacterDevice", [](const std::string&) { return std::string("/dev/null"); }},
};

class NonRegularFile : public ::testing::TestWithParam<NonRegular> {
  protected:
    // TempPackage serves here only for its directory. The settings path is put there too, so the
    // dialog works on an ini file of this test alone.
    NonRegularFile() : m_dir(Bytes{}), m_dlg(m_window) {
        m_dlg.m_iniPath = m_dir.Dir() + "/" + Settings::kFileName;
        m_path = GetParam().make(m_dir.Dir());
    }

    TempPackage m_dir;
    // Must stay declared before m_dlg, which is constructed from it; the dialog is then also
    // destroyed first.
    RecordingWindow m_window;
    CFWUpdateManagerDlg m_dlg;
    std::string m_path;
};

// Covers reading, writing and both creating modes, since a creating mode could otherwise replace
// or truncate what is at the path.
TEST_P(NonRegularFile, FileObjectRefusesEveryMode) {
    const unsigned modes[] = {CFile::modeRead, CFile::modeReadWrite,
                              CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite,
                              CFile::modeCreate | CFile::modeWrite};
    for (const unsigned mode : modes) {
        CFile file;
        EXPECT_FALSE(file.Open(m_path, mode)) << "mode " << mode;
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_FALSE(std::filesystem::is_regular_file(m_path)) << "nothing was created in its place";
}

TEST_P(NonRegularFile, OpenAndReparseLeaveTheDisplayAlone) {
    m_window.QueueChosenFile(m_path);
    m_dlg.OnBnClickedOpen();
    EXPECT_TRUE(m_window.Messages().empty());
    EXPECT_EQ(m_window.Text(ctl::kFileModel), "");
    // The Open click has recorded its file chooser; without clearing, the check for no events at
    // all below would fail.
    m_window.ClearEvents();
    // Set directly, so that the re-parse is tested whatever the Open click left in the dialog.
    m_dlg.m_filePath = m_path;
    m_dlg.ReparsePackage();
    EXPECT_TRUE(m_window.Events().empty());
}

TEST_P(NonRegularFile, TransferLogIsNotWritten) {
    TransferLog log(true, m_path);
    // With the FIFO, a log that opens the path without looking would hang here instead of failing
    // an expectation.
    log.StartDbWriting(); // must neither block nor write
    EXPECT_FALSE(std::filesystem::is_regular_file(m_path));
}

// The parameter names end up in the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, NonRegularFile, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart for an ordinary file. Each block has its own CFile, so every Open meets what the
// earlier blocks left on disk.
TEST(RegularFile, CreateTruncateAndKeep) {
    TempPackage dir(Bytes{});
    const std::string path = dir.Dir() + "/log.txt";
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
        ASSERT_TRUE(f.Write("abc", 3));
    }
    {
        CFile f;
        // The same mode that created the file now finds it existing and must keep its 3 bytes.
        ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
        EXPECT_EQ(f.GetLength(), 3u) << "no truncation";
        // Written from the start, "de" would turn "abc" into "dec"; from the end it gives "abcde".
        f.SeekToEnd();
        ASSERT_TRUE(f.Write("de", 2));
    }
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeRead));
        char buf[8] = {};
        // Asking for 8 bytes of a 5-byte file is a short read, not an error: the result is the
        // count read.
        EXPECT_EQ(f.Read(buf, 8), 5u);
        EXPECT_EQ(std::string(buf, 5), "abcde");
    }
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeWrite));
        EXPECT_EQ(f.GetLength(), 0u) << "create without noTruncate empties the file";
    }
}

} // namespace
