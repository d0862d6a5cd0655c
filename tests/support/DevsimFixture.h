#pragma once
#include "VirtualDevice.h"
#include "serial/CSerialPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A virtual device on a pseudo-terminal and the tool's serial port, which lists only
// the device's port.
class DevsimFixture : public ::testing::Test {
  protected:
    void TearDown() override;

    // Starts the device (again) with these options and points the port at it.
    devsim::VirtualDevice& StartDevice(devsim::VirtualDevice::Options options = {});
    devsim::VirtualDevice& Device() { return *m_device; }

    // The transcript of the device, one line each, for failure messages.
    std::string TranscriptText() const;

    CSerialPort m_port;
    std::unique_ptr<devsim::VirtualDevice> m_device;
};
