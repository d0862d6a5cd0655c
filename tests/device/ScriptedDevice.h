#pragma once
// A device played by a script on the far end of a pseudo-terminal: the test decides
// every byte it sends and sees every byte the tool sends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedDevice {
  public:
    using Bytes = std::vector<std::uint8_t>;

    ScriptedDevice();
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    const std::string& PortName() const { return m_name; }

    // Runs the script on a thread of its own; Join waits for it.
    void Run(std::function<void(ScriptedDevice&)> script);
    void Join();

    // ---- for scripts ----
    // Sends the probe byte every 20 ms until the tool answers FE FE FE.
    bool AnswerProbe(std::chrono::milliseconds timeout);
    // Up to n bytes, waiting at most timeout for all of them.
    Bytes Read(std::size_t n, std::chrono::milliseconds timeout);
    // Everything that arrives until quiet passes without a byte.
    Bytes ReadUntilQuiet(std::chrono::milliseconds quiet);
    void Send(const Bytes& bytes);
    void SendText(const std::string& text) { Send(Bytes(text.begin(), text.end())); }

    // Every byte the tool sent after its probe answer, in order.
    Bytes ReceivedAfterProbe() const;

  private:
    int m_master = -1;
    int m_slave = -1; // kept open: the master never sees a hang-up between the tool's opens
    std::string m_name;
    std::thread m_thread;
    mutable std::mutex m_lock;
    Bytes m_received;
};

inline ScriptedDevice::Bytes B(const std::string& s) {
    return {s.begin(), s.end()};
}
