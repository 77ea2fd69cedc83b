// The terminal progress bar.
#include "tools/cli/Progress.h"

#include <cstdio>

#include "tools/cli/CliContext.h"

namespace TrovCli {

namespace {
constexpr int kBarWidth = 30;
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
}  // namespace

CProgressBar::CProgressBar(bool enabled, std::string label, uint64_t total)
    : m_bEnabled(enabled),
      m_strLabel(std::move(label)),
      m_nTotal(total),
      m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start - kRedrawPeriod) {}

void CProgressBar::Update(uint64_t done) {
    m_nLast = done;
    if (!m_bEnabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw < kRedrawPeriod)
        return;
    m_lastDraw = now;
    Draw(done);
}

void CProgressBar::Draw(uint64_t done) {
    const double fraction = m_nTotal == 0 ? 1.0 : static_cast<double>(done) / m_nTotal;
    const int filled = static_cast<int>(fraction * kBarWidth);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
    fprintf(stderr, "\r%s [%s%s] %3d%% %s of %s, %s/s ", m_strLabel.c_str(),
            std::string(static_cast<size_t>(filled), '#').c_str(),
            std::string(static_cast<size_t>(kBarWidth - filled), '-').c_str(),
            static_cast<int>(fraction * 100), HumanSize(done).c_str(), HumanSize(m_nTotal).c_str(),
            HumanSize(static_cast<uint64_t>(rate)).c_str());
    fflush(stderr);
    m_bDrawn = true;
}

void CProgressBar::Finish() {
    if (!m_bEnabled)
        return;
    Draw(m_nLast);
    fputc('\n', stderr);
}

}  // namespace TrovCli
