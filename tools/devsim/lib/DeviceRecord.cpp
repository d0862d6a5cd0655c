/*
 * Keeps what finished dialogues leave behind: a count per command, the latest bytes written per
 * part and a running text of steps. Add updates memory first and then the store directory, if one
 * is set. Its disk failures go through AddLines, so they land in both the transcript and the log,
 * and the copy in memory stays.
 */
#include "DeviceRecord.h"

#include <filesystem>

namespace kendral::devsim {

DeviceRecord::DeviceRecord(std::string storeDir, const std::string& logPath)
    : m_storeDir(std::move(storeDir)) {
    if (!m_storeDir.empty()) {
        std::error_code ec;
        // With an error code this does not throw; a directory that could not be made shows up
        // later as a "cannot write" line from Add.
        std::filesystem::create_directories(m_storeDir, ec);
    }
    if (!logPath.empty()) {
        m_log.open(logPath, std::ios::out | std::ios::app);
    }
}

void DeviceRecord::Add(const CompletedDialogue& done) {
    ++m_served[done.command];
    if (!done.write) {
        return;
    }
    m_stored[done.part] = done.data;
    if (m_storeDir.empty()) {
        return;
    }
    // Written beside and renamed, so a reader never sees half a file.
    const std::filesystem::path dir(m_storeDir);
    const std::filesystem::path tmp = dir / (done.part + ".bin.tmp");
    {
        // The end of this block closes the stream, so the rename below does not act on a file
        // still open.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(done.data.data()),
                  static_cast<std::streamsize>(done.data.size()));
        if (!out) {
            AddLines({"cannot write " + tmp.string()});
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, dir / (done.part + ".bin"), ec);
    if (ec) {
        AddLines({"cannot store " + done.part + ": " + ec.message()});
    }
}

void DeviceRecord::AddLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (m_log.is_open()) {
            m_log << line << '\n';
        }
        m_transcript.push_back(line);
    }
    if (m_log.is_open() && !lines.empty()) {
        m_log.flush();
    }
    // Drops the oldest lines: at 20005 the first 5 go. The log file is not trimmed.
    if (m_transcript.size() > kMaxTranscript) {
        m_transcript.erase(m_transcript.begin(),
                           m_transcript.begin() +
                               static_cast<std::ptrdiff_t>(m_transcript.size() - kMaxTranscript));
    }
}

int DeviceRecord::Served(const std::string& command) const {
    const auto it = m_served.find(command);
    return it == m_served.end() ? 0 : it->second;
}

std::vector<std::uint8_t> DeviceRecord::Stored(const std::string& part) const {
    const auto it = m_stored.find(part);
    return it == m_stored.end() ? std::vector<std::uint8_t>{} : it->second;
}

} // namespace kendral::devsim
