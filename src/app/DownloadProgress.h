#pragma once
#include "download/Download.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the dialog shows of a running download: the download's events turned into the
// status text, the progress range and the progress positions. Every number the bar
// takes during a download comes from here.
struct ProgressMove {
    enum Kind { kStatus, kRange, kPos };
    Kind kind;
    int value = 0;    // kRange: the upper end (the lower one is 0); kPos: the position
    std::string text; // kStatus

    bool operator==(const ProgressMove&) const = default;
};

class DownloadProgress {
  public:
    std::vector<ProgressMove> OnPlan(const kendral::download::Plan& plan);
    std::vector<ProgressMove> OnEvent(const kendral::download::Event& event);

    // The part of the bar reserved for the handshake of a part with this many units.
    static int ShareOf(std::uint32_t units) { return static_cast<int>((units / 90) * 10); }
    // The status text of a part.
    static const char* StatusOf(kendral::download::Part part);

  private:
    std::vector<ProgressMove> Image(const kendral::download::Event& e);
    std::vector<ProgressMove> Sound(const kendral::download::Event& e);
    std::vector<ProgressMove> Db(const kendral::download::Event& e);

    std::array<std::uint32_t, 3> m_blocks{}; // blocks of each image written
    std::array<int, 3> m_shares{};
    int m_upper = 0; // the range's upper end as set last
    std::uint32_t m_soundBlocks = 0;
    std::uint32_t m_packets = 0;
    std::uint32_t m_erase = 0; // how often the device said it was still erasing
};
