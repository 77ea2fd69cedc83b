// The terminal progress bar.
#include "tools/cli/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "tools/cli/CliContext.h"

namespace TrovCli {

namespace {

// Draw skips any non-final redraw that comes within this period of the last one, so the bar is
// redrawn at most ten times a second. The constructor sets m_lastDraw one period before the start,
// so the first update always draws.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
// The width used when stderr's window size cannot be read or reports zero columns.
constexpr size_t kDefaultWidth = 80;
// The longest bar interior; a wider terminal gives the extra room to the label.
constexpr size_t kMaxBar = 30;
// The shortest bar interior worth drawing; with less room, Compose leaves the bar out and shows
// only the label and the figures.
constexpr size_t kMinBar = 10;
// Compose keeps up to this many label columns before it gives any room to the bar.
constexpr size_t kLabelShare = 24;

// True while a bar is drawn on the terminal (the line holds its text).
std::atomic<bool> g_lineDrawn{false};

// The width is read from stderr because that is where the bar is drawn.
size_t TerminalWidth() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return kDefaultWidth;
}

// Characters shown (UTF-8 sequences counted once; wide characters are not measured).
size_t Columns(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The first 'columns' characters of s, "..." at the end when it was cut.
std::string CutTo(const std::string& s, size_t columns) {
    if (Columns(s) <= columns)
        return s;
    // With fewer than four columns there is no room for one character plus "...", so only dots
    // fit: for example, 2 columns gives "..".
    if (columns < 4)
        return std::string(columns, '.');
    std::string out;
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The loop stops at the first lead byte past columns-3, so a multi-byte character is never
        // split. For example, 10 columns keeps 7 characters and then adds "...".
        if ((c & 0xC0) != 0x80 && ++n > columns - 3)
            break;
        out += s[i];
    }
    return out + "...";
}

std::string Duration(int64_t seconds) {
    char buf[32];
    // For example, 3725 s gives "1:02:05" and 125 s gives "2:05"; minutes are not padded when
    // there are no hours.
    if (seconds >= 3600)
        snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                 static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                 static_cast<long long>(seconds % 60));
    return buf;
}

}  // namespace

CProgressBar::CProgressBar(bool enabled, std::string label, uint64_t total)
    : m_bEnabled(enabled),
      m_strLabel(std::move(label)),
      m_nTotal(total),
      m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start - kRedrawPeriod) {}

CProgressBar::~CProgressBar() {
    Clear();
}

void CProgressBar::Update(uint64_t done) {
    m_nDone = done;
    Draw(false);
}

void CProgressBar::Update(uint64_t done, const std::string& currentItem, uint32_t remainingItems) {
    m_nDone = done;
    if (!currentItem.empty())
        m_strLabel = currentItem;
    m_nItems = remainingItems;
    Draw(false);
}

void CProgressBar::Update(const ProgressFigures& f) {
    m_nTotal = f.totalBytes;
    // When remainingBytes exceeds the total (a total not learned yet), done becomes 0 instead of
    // wrapping to a huge unsigned value.
    m_nDone = f.remainingBytes <= f.totalBytes ? f.totalBytes - f.remainingBytes : 0;
    if (!f.currentItem.empty())
        m_strLabel = f.currentItem;
    m_nItems = f.remainingItems;
    m_nEta = f.etaSeconds;
    Draw(false);
}

std::string CProgressBar::Compose(const std::string& label, uint64_t done, uint64_t total,
                                  double rate, int64_t eta, uint32_t items, size_t width) {
    // A zero total counts as complete, and a done count past the total is capped at 100%.
    const double fraction =
        total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    char pct[8];
    snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));
    std::string figures = std::string(" ") + pct + " " + HumanSize(done) + " of " +
                          HumanSize(total) + ", " + HumanSize(static_cast<uint64_t>(rate)) + "/s";
    if (eta >= 0)
        figures += ", " + Duration(eta) + " left";
    if (items > 1)
        figures += ", " + std::to_string(items) + " items to go";
    // The last column stays free: a line that fills the width wraps on many terminals.
    const size_t room = width > 1 ? width - 1 : 0;
    std::string tail = figures;
    if (Columns(tail) > room)
        return CutTo(tail.substr(1), room);
    size_t left = room - Columns(tail);
    // The label keeps up to kLabelShare columns before a bar takes any.
    const size_t labelWant = std::min(Columns(label), kLabelShare);
    std::string bar;
    // Worked example: width 80 gives room 79. Figures of 40 columns leave 39. A 30-column label
    // wants 24, and 39 >= 24+10+3. So left becomes 15, the inner bar is min(30,12) = 12, the bar
    // takes 15 characters, and the label gets 24 columns: 24+15+40 = 79.
    if (left >= labelWant + kMinBar + 3) {
        left -= labelWant;
        const size_t inner = std::min(kMaxBar, left - 3);
        const size_t filled = static_cast<size_t>(fraction * static_cast<double>(inner));
        bar = " [" + std::string(filled, '#') + std::string(inner - filled, '-') + "]";
        // The bar's columns are taken away and the label's share is given back, leaving what the
        // label may use.
        left = left - bar.size() + labelWant;
    }
    return CutTo(label, left) + bar + tail;
}

void CProgressBar::Draw(bool final) {
    if (!m_bEnabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - m_lastDraw < kRedrawPeriod)
        return;
    m_lastDraw = now;
    const double secs = std::chrono::duration<double>(now - m_start).count();
    const double rate = secs > 0 ? static_cast<double>(m_nDone) / secs : 0;
    int64_t eta = m_nEta;
    // When the job gave no estimate, the time left comes from the average rate since construction.
    // For example, 50 MB in 10 s is 5 MB/s, so 150 MB left gives 30 s. There is no estimate before
    // any bytes are done, or when done has passed the total.
    if (eta < 0 && rate > 0 && m_nTotal >= m_nDone && m_nDone > 0)
        eta = static_cast<int64_t>(static_cast<double>(m_nTotal - m_nDone) / rate + 0.5);
    // The finished line shows neither a time left nor items to go.
    if (final)
        eta = -1;
    const std::string line =
        Compose(m_strLabel, m_nDone, m_nTotal, rate, eta, final ? 0 : m_nItems, TerminalWidth());
    // Back to the line's start and erase it, then the new text: nothing of a longer earlier
    // line stays behind.
    fprintf(stderr, "\r\033[K%s", line.c_str());
    fflush(stderr);
    m_bDrawn = true;
    // The shared flag lets ClearAnyLine, which has no object, know that the terminal line holds
    // bar text.
    g_lineDrawn = true;
}

void CProgressBar::Finish() {
    // A bar that never drew (disabled, or no update came) writes nothing, not even the newline.
    if (!m_bEnabled || !m_bDrawn)
        return;
    Draw(true);
    fputc('\n', stderr);
    fflush(stderr);
    m_bDrawn = false;
    g_lineDrawn = false;
}

void CProgressBar::Clear() {
    if (!m_bDrawn)
        return;
    // The object's flag is reset first; the shared flag then decides whether the erase sequence is
    // written.
    m_bDrawn = false;
    ClearAnyLine();
}

void CProgressBar::ClearAnyLine() {
    // exchange reads and resets the flag in one step, so the erase sequence is written once per
    // drawn line, even when Clear and a failure message both call this.
    if (g_lineDrawn.exchange(false)) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
}

}  // namespace TrovCli
