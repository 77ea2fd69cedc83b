// A one-line progress bar on the terminal for long transfers: label (the current file), bar,
// percent, bytes done of the total, rate, time left and the items still to go. Redrawn at
// most ten times a second on stderr, always cut to the terminal's width (read again at every
// redraw, so a resized window is followed), and always cleared before anything else is
// written there: a failure message, the end of the transfer, or a stop signal's message leave
// no stray text on the line. Only used when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace TrovCli {

// The figures a file job reports as it goes (app/session/JobEvents.h, JobProgress).
struct ProgressFigures {
    uint64_t totalBytes = 0;
    uint64_t remainingBytes = 0;
    uint32_t remainingItems = 0;  // items still to do, the current one included
    int64_t etaSeconds = -1;      // -1: estimated here from the rate
    std::string currentItem;      // empty: keep the label
};

class CProgressBar {
public:
    CProgressBar(bool enabled, std::string label, uint64_t total);
    ~CProgressBar();  // clears a line left drawn
    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    // Bytes done of the total given at the start.
    void Update(uint64_t done);
    // Bytes done, the file being worked on and the items still to go.
    void Update(uint64_t done, const std::string& currentItem, uint32_t remainingItems);
    // A file job's figures: the total may change as the job learns it.
    void Update(const ProgressFigures& figures);
    // Ends the bar: the final state as one finished line (nothing when disabled or never
    // drawn).
    void Finish();
    // Removes the bar from the terminal without a final line (a failure follows).
    void Clear();

    // Clears whatever bar is on the terminal now; the failure and stop messages call it
    // before they write to stderr.
    static void ClearAnyLine();

    // The line for given figures and width, without escapes (for tests and Draw).
    static std::string Compose(const std::string& label, uint64_t done, uint64_t total,
                               double bytesPerSecond, int64_t etaSeconds, uint32_t remainingItems,
                               size_t width);

private:
    void Draw(bool final);
    bool m_bEnabled;
    std::string m_strLabel;
    uint64_t m_nTotal;
    uint64_t m_nDone = 0;
    uint32_t m_nItems = 0;
    int64_t m_nEta = -1;
    bool m_bDrawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace TrovCli
