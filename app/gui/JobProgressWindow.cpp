// A file job's progress window.
#include "app/gui/JobProgressWindow.h"
#include "app/gui/GuiText.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace TrovGui {

namespace {
constexpr uint32_t kTextMove = 10077;
constexpr uint32_t kTextCopy = 10053;
constexpr uint32_t kTextDelete = 10159;
constexpr uint32_t kTextItemsLeft = 10968, kTextSecondsLeft = 10969;
// The shortest gap between two draws: 100 ms gives at most ten draws a second, however often
// reports arrive.
constexpr int kDrawPeriodMs = 100;
}  // namespace

CJobProgressWindow::CJobProgressWindow(uint64_t jobId, TrovApp::JobKind kind, QWidget* parent)
    : QDialog(parent), m_nJob(jobId) {
    setObjectName("jobProgress");
    // Move and Delete have their own titles; every other kind, Copy included, falls back to the
    // copy title.
    const uint32_t title = kind == TrovApp::JobKind::Move     ? kTextMove
                           : kind == TrovApp::JobKind::Delete ? kTextDelete
                                                              : kTextCopy;
    setWindowTitle(UiText(title));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    m_item = new QLabel;
    m_item->setObjectName("item");
    m_folder = new QLabel;
    m_folder->setObjectName("folder");
    m_remaining = new QLabel;
    m_remaining->setObjectName("remaining");
    m_bar = new QProgressBar;
    m_bar->setRange(0, 100);
    // Plain text shows any character of a file name as it is. Ignored width keeps a long path from
    // widening the window. A one-line minimum height keeps an empty label from collapsing and
    // shifting the rows below it.
    for (QLabel* l : {m_item, m_folder, m_remaining}) {
        l->setTextFormat(Qt::PlainText);
        // A new text never changes the window's layout.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        l->setMinimumHeight(l->fontMetrics().height());
        layout->addWidget(l);
    }
    layout->addWidget(m_bar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    m_cancel->setObjectName("Cancel");
    layout->addWidget(buttons);
    // Only the button box's rejected signal is handled here, and the dialog's reject() is not
    // called, so Cancel leaves the window open until the job's end closes it.
    connect(buttons, &QDialogButtonBox::rejected, this, [this] {
        m_cancel->setEnabled(false);  // the job's clean-up runs; the window closes at its end
        emit cancelRequested(m_nJob);
    });
}

// Each report replaces m_latest, so a draw always shows the newest one and the reports in between
// are dropped. The first report is drawn at once, because the timer is not started yet.
void CJobProgressWindow::Show(const TrovApp::JobProgress& p) {
    m_latest = p;
    if (!m_sinceDraw.isValid()) {
        Apply();
        return;
    }
    if (m_bPending)
        return;  // drawn with the next tick
    // Example: drawn at t=0 and a report at t=30 gives a wait of 70, so a tick comes at t=100.
    // Reports at t=50 and t=80 only update m_latest, and the tick draws the t=80 report.
    const qint64 wait = kDrawPeriodMs - m_sinceDraw.elapsed();
    if (wait <= 0) {
        Apply();
        return;
    }
    m_bPending = true;
    QTimer::singleShot(static_cast<int>(wait), this, [this] {
        m_bPending = false;
        Apply();
    });
}

void CJobProgressWindow::Apply() {
    const TrovApp::JobProgress& p = m_latest;
    // Restarted at every draw, so the next wait is measured from this draw.
    m_sinceDraw.start();
    m_item->setText(QString::fromStdString(p.currentItem));
    m_folder->setText(QString::fromStdString(p.sourceFolder) +
                      (p.targetFolder.empty() ? QString()
                                              : QString::fromUtf8(" \u2192 ") +
                                                    QString::fromStdString(p.targetFolder)));
    // The count replaces "%u" in the text; the bytes are added only when the job counts bytes, and
    // the time only when etaSeconds is not negative.
    QString remaining = UiText(kTextItemsLeft).replace("%u", QString::number(p.remainingItems));
    if (p.totalBytes != 0)
        remaining += ", " + QLocale().formattedDataSize(static_cast<qint64>(p.remainingBytes));
    if (p.etaSeconds >= 0)
        remaining += ", " + UiText(kTextSecondsLeft).replace("%u", QString::number(p.etaSeconds));
    m_remaining->setText(remaining);
    // The bar's range is 0 to 100, so the percent is shown as it is, truncated to a whole number.
    m_bar->setValue(static_cast<int>(p.percent));
}

}  // namespace TrovGui
