#pragma once
// kendral-cli as a user runs it: the program in a directory of its own, with its
// output, exit code and environment; virtual devices of this process to talk to.
#include "VirtualDevice.h"
#include "package/PackageBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs kendral-cli with args (shell words) in the test's directory, with `env`
    // ("NAME=value ...") in its environment and KENDRAL_PORT unset otherwise.
    CliRun Cli(const std::string& args, const std::string& env = "") const;
    // kendral-pkg and kendral-devsim the same way.
    CliRun Pkg(const std::string& args) const;
    CliRun Devsim(const std::string& args) const;

    // Starts kendral-cli in the background as Cli does; its output goes to files that
    // Output() reads while it runs. A program not finished is killed at the tear-down.
    pid_t Start(const std::string& args, const std::string& env = "");
    CliRun Output() const;
    // Waits for the started program's end (a hang ends it after a generous bound).
    int Finish(pid_t pid);

    // Writes a file into the test's directory; returns its path.
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::string WriteText(const std::string& name, const std::string& text) const;
    // A settings file whose "extra ports" are these.
    void SettingsWithExtraPorts(const std::vector<std::string>& ports) const;

    std::string dir_;

  private:
    std::vector<pid_t> started_;     // by Start, not yet finished
    std::vector<pid_t> startedJson_; // of those, the ones asked for JSON
    // `program` as a path below the build folder.
    CliRun Run(const std::string& program, const std::string& args, const std::string& env) const;
};

// True when kendral-cli's arguments ask for JSON (--json, or -j among short options).
bool AsksForJson(const std::string& args);
// Checks kendral-cli's JSON as printed (one document, or one per line) against
// docs/console.schema.json and the documented order of the keys (a failure of the
// test otherwise, with what is wrong).
void ExpectMatchesSchema(const std::string& text);

// A device of this model and versions, the DB stamp 2024-06-30.
kendral::devsim::VirtualDevice::Options DeviceWith(std::uint8_t model, std::uint16_t ui);

// A UI image of `bytes` bytes whose content differs from block to block.
std::vector<std::uint8_t> UiImage(std::size_t bytes);
// An image package with this UI image, of this model and UI version.
std::vector<std::uint8_t> UiPackage(const std::vector<std::uint8_t>& image, std::uint8_t model,
                                    std::uint16_t ui);

// An image package of this model with a UI image (version 12) and sound data
// (version 9) of these numbers of blocks.
std::vector<std::uint8_t> UiAndSoundPackage(std::size_t uiBlocks, std::size_t soundBlocks,
                                            std::uint8_t model);

// The highest block number the device has acknowledged so far ("rx block N checksum
// ok" in its transcript), -1 before the first.
int LastBlock(const kendral::devsim::VirtualDevice& device);

// Waits until done() holds; false after a generous bound.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(20));

// How many times needle occurs in text.
int Count(const std::string& text, const std::string& needle);
