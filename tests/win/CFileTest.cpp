// The binary file object on the Windows C library: create without truncation, 64-bit
// positions, reads and writes in one open.
#include "platform/CFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <windows.h>

using kendral::platform::CFile;

namespace fs = std::filesystem;

namespace {

// The process id keeps concurrent runs apart, but tests in one process share the path, so SetUp
// removes leftovers.
class CFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = (fs::temp_directory_path() /
                ("kendral-cfile-" + std::to_string(::GetCurrentProcessId()) + ".bin"))
                   .string();
        fs::remove(path);
    }
    void TearDown() override {
        // Closed first, since Windows normally refuses to delete an open file; the error_code
        // overload then keeps a failed removal from throwing.
        file.Close();
        std::error_code ec;
        fs::remove(path, ec);
    }
    std::string path;
    CFile file;
};

TEST_F(CFileTest, CreateNoTruncateKeepsContentAndCreatesMissingFile) {
    ASSERT_TRUE(file.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeRead));
    EXPECT_EQ(file.GetLength(), 0u);
    file.Close();
    // The temporary stream closes at the end of the statement, so all six bytes are in the file
    // before Open.
    std::ofstream(path, std::ios::binary) << "abcdef";
    ASSERT_TRUE(file.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeRead));
    EXPECT_EQ(file.GetLength(), 6u);
    char buf[8] = {};
    // Asking for 8 bytes with 6 present gives a short count, not a failure.
    EXPECT_EQ(file.Read(buf, 8), 6u);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    file.Close();
    ASSERT_TRUE(file.Open(path, CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(file.GetLength(), 0u) << "create without noTruncate empties the file";
}

TEST_F(CFileTest, SeekReadWriteAndBounds) {
    EXPECT_FALSE(file.Open(path, CFile::modeRead)) << "no such file";
    ASSERT_TRUE(file.Open(path, CFile::modeCreate | CFile::modeReadWrite));
    const char data[] = "0123456789";
    ASSERT_TRUE(file.Write(data, 10));
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(file.GetPosition(), 10u);
    // 10 - 3 = 7, leaving three bytes for the four-byte read below.
    EXPECT_EQ(file.Seek(-3, CFile::end), 7);
    char b[4] = {};
    EXPECT_EQ(file.Read(b, 4), 3u);
    EXPECT_EQ(std::string(b, 3), "789");
    // The read ended at 10, and 10 - 11 would be -1: the seek is refused and the position stays
    // 10.
    EXPECT_EQ(file.Seek(-11, CFile::current), -1) << "before the start";
    EXPECT_EQ(file.GetPosition(), 10u);
    EXPECT_EQ(file.Seek(2, CFile::begin), 2);
    // Overwrites "23" at offsets 2 and 3 without inserting, so the length stays 10.
    ASSERT_TRUE(file.Write("xy", 2));
    file.SeekToBegin();
    char all[10] = {};
    EXPECT_EQ(file.Read(all, 10), 10u);
    EXPECT_EQ(std::string(all, 10), "01xy456789");
}

TEST_F(CFileTest, DirectoriesAreNotFiles) {
    EXPECT_FALSE(file.Open(fs::temp_directory_path().string(), CFile::modeRead));
    EXPECT_FALSE(file.IsOpen());
}

} // namespace
