#pragma once
#include "DeviceControl.h"
#include "VirtualDevice.h"
#include "support/TestLine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// One virtual device and the tool's line to it, which lists only the device's port:
// a line in virtual time unless the test asks for a pseudo-terminal.
class DevsimFixture : public ::testing::Test {
  protected:
    void TearDown() override;

    // Starts the device (again, on a line of its own) with these options.
    kendral::devsim::DeviceControl& StartDevice(kendral::devsim::VirtualDeviceOptions options = {});
    kendral::devsim::DeviceControl& Device() { return m_line->Device(); }
    kendral::SerialLink& Port() { return m_line->Link(); }
    TestLine& Line() { return *m_line; }

    // The transcript of the device, one line each, for failure messages.
    std::string TranscriptText() const;

    Transport m_transport = Transport::Virtual;
    std::unique_ptr<TestLine> m_line;
};
