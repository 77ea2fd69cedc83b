// A one-line progress bar on the terminal for long transfers: bar, percent, bytes and rate,
// redrawn at most ten times a second on stderr. Only used when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace TrovCli {

class CProgressBar {
public:
    CProgressBar(bool enabled, std::string label, uint64_t total);
    void Update(uint64_t done);
    // Draws the final state and ends the line (nothing when disabled or never drawn).
    void Finish();

private:
    void Draw(uint64_t done);
    bool m_bEnabled;
    std::string m_strLabel;
    uint64_t m_nTotal;
    bool m_bDrawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
    uint64_t m_nLast = 0;
};

}  // namespace TrovCli
