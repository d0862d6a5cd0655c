/*
 * Keeps one virtual device on a line that StartDevice replaces and TearDown drops.
 */
#include "support/DevsimFixture.h"

namespace devsim = kendral::devsim;

void DevsimFixture::TearDown() {
    m_line.reset();
}

devsim::DeviceControl& DevsimFixture::StartDevice(devsim::VirtualDeviceOptions options) {
    // The old line is destroyed before its successor is built.
    m_line.reset();
    m_line = std::make_unique<TestLine>(m_transport);
    return m_line->AddDevice(std::move(options));
}

// Empty before StartDevice.
std::string DevsimFixture::TranscriptText() const {
    return m_line ? m_line->TranscriptText() : std::string();
}
