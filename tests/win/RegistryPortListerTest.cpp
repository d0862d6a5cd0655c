// The registry listing on a key of the test's own (under HKEY_CURRENT_USER), filled the
// way the serial drivers fill SERIALCOMM.
#include "serial/RegistryPortLister.h"

#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

// Checks RegistryPortLister against a real registry key whose name carries the process id, so that
// test processes running at once do not share it. SetUp creates the key and keeps the handle
// through which Put stores values. List builds a new lister on the same path for each call, so it
// sees whatever Put has stored by then. TearDown closes the handle and deletes the key, so the
// next test starts with an empty one.
class RegistryPortListerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        subKey = "Software\\KendralTest\\Ports" + std::to_string(::GetCurrentProcessId());
        ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the handle may still be null.
        if (key) {
            ::RegCloseKey(key);
        }
        ::RegDeleteKeyA(HKEY_CURRENT_USER, subKey.c_str());
    }
    void Put(const std::string& name, const std::string& data, bool terminated = true) {
        // The size decides whether the NUL is stored: "COM3" takes 5 bytes with it and 4 without.
        const DWORD size = static_cast<DWORD>(data.size() + (terminated ? 1 : 0));
        ASSERT_EQ(::RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(data.c_str()), size),
                  ERROR_SUCCESS);
    }
    std::vector<std::string> List() {
        return RegistryPortLister(subKey, RegistryPortLister::Root::CurrentUser).ListPorts();
    }
    std::string subKey;
    HKEY key = nullptr;
};

TEST_F(RegistryPortListerTest, ValueDataAreThePortNamesInRegistryOrder) {
    // (Value names in ascending order: Wine enumerates by name, Windows by creation.)
    Put("\\Device\\Serial0", "COM1");
    Put("\\Device\\Serial1", "COM12");
    Put("\\Device\\Serial2", "COM3", false); // stored without its NUL
    const auto ports = List();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0], "COM1");
    EXPECT_EQ(ports[1], "COM12");
    EXPECT_EQ(ports[2], "COM3");
}

TEST_F(RegistryPortListerTest, EmptyKeyAndMissingKeyListNothing) {
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(RegistryPortLister("Software\\KendralTest\\NoSuchKey",
                                   RegistryPortLister::Root::CurrentUser)
                    .ListPorts()
                    .empty());
}

TEST_F(RegistryPortListerTest, ValueThatDoesNotFitEndsTheListing) {
    Put("\\Device\\Serial0", "COM1");
    // With its NUL this value takes kBufferSize + 1 bytes. The listing stops there instead of
    // skipping it, so COM2 is not reported although it is as short as COM1.
    Put("\\Device\\Serial1", std::string(RegistryPortLister::kBufferSize, 'X'));
    Put("\\Device\\Serial2", "COM2");
    const auto ports = List();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0], "COM1");
}

TEST_F(RegistryPortListerTest, LongNamesAreKeptWhole) {
    Put("\\Device\\Serial0", "COM1234567890"); // longer than any fixed slot
    const auto ports = List();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0], "COM1234567890");
}

} // namespace
