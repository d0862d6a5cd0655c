#pragma once
#include "DeviceProtocol.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kendral::devsim {

// What the device has been through: the dialogues it completed, the last write of
// each part (in memory and, with a store directory, as DIR/<part>.bin), and a
// transcript of its steps (also appended to the log file when one is given).
// Not thread-safe; the owner locks.
class DeviceRecord {
  public:
    DeviceRecord(std::string storeDir, const std::string& logPath);

    void Add(const CompletedDialogue& done);
    void AddLines(const std::vector<std::string>& lines);

    int Served(const std::string& command) const;
    std::vector<std::uint8_t> Stored(const std::string& part) const;
    const std::vector<std::string>& Transcript() const { return m_transcript; }

  private:
    static constexpr std::size_t kMaxTranscript = 20000;

    std::string m_storeDir;
    std::ofstream m_log;
    std::map<std::string, int> m_served;
    std::map<std::string, std::vector<std::uint8_t>> m_stored;
    std::vector<std::string> m_transcript;
};

} // namespace kendral::devsim
