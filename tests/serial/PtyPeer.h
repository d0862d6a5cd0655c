#pragma once
// The far end of a pseudo-terminal for the serial layer's tests: a raw master whose
// slave is opened by CSerialPort. It can send bytes, play a probing device, and
// collects what the port wrote.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PtyPeer {
  public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // Name as CSerialPort::Open takes it ("pts/N").
    const std::string& Name() const { return m_name; }
    int MasterFd() const { return m_master; }

    void Send(const std::vector<std::uint8_t>& bytes);
    // Sends `byte` every `period` from a thread of its own until StopSending().
    void StartSending(std::uint8_t byte, std::chrono::milliseconds period,
                      std::chrono::milliseconds firstDelay = std::chrono::milliseconds(0));
    void StopSending();

    // Everything the port wrote so far (drains the master).
    std::vector<std::uint8_t> Received();
    // Closes the master: the port sees a hang-up.
    void HangUp();

  private:
    int m_master = -1;
    int m_slave = -1; // kept open so that the master never sees a hang-up by itself
    std::string m_name;
    std::mutex m_lock;
    std::vector<std::uint8_t> m_received;
    std::atomic<bool> m_sending{false};
    std::thread m_sender;
};
