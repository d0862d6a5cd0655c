#include "support/DevsimFixture.h"

#include "serial/PortLister.h"

void DevsimFixture::TearDown() {
    m_port.Close();
    m_device.reset();
}

devsim::VirtualDevice& DevsimFixture::StartDevice(devsim::VirtualDevice::Options options) {
    m_port.Close();
    m_device.reset();
    m_device = std::make_unique<devsim::VirtualDevice>(std::move(options));
    m_port.SetPortLister(
        std::make_shared<FixedPortLister>(std::vector<std::string>{m_device->PortName()}));
    return *m_device;
}

std::string DevsimFixture::TranscriptText() const {
    std::string out;
    if (m_device) {
        for (const std::string& line : m_device->Transcript()) {
            out += line + "\n";
        }
    }
    return out;
}
