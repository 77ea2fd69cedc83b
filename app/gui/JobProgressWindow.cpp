// A file job's progress window.
#include "app/gui/JobProgressWindow.h"
#include "app/gui/GuiText.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace TrovGui {

namespace {
constexpr uint32_t kTextMove = 10077;
constexpr uint32_t kTextCopy = 10053;
constexpr uint32_t kTextDelete = 10159;
}  // namespace

CJobProgressWindow::CJobProgressWindow(uint64_t jobId, TrovApp::JobKind kind, QWidget* parent)
    : QDialog(parent), m_nJob(jobId) {
    setObjectName("jobProgress");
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
    for (QLabel* l : {m_item, m_folder, m_remaining}) {
        l->setTextFormat(Qt::PlainText);
        layout->addWidget(l);
    }
    layout->addWidget(m_bar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    m_cancel->setObjectName("Cancel");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, [this] {
        m_cancel->setEnabled(false);  // the job's clean-up runs; the window closes at its end
        emit cancelRequested(m_nJob);
    });
}

void CJobProgressWindow::Show(const TrovApp::JobProgress& p) {
    m_item->setText(QString::fromStdString(p.currentItem));
    m_folder->setText(QString::fromStdString(p.sourceFolder) +
                      (p.targetFolder.empty() ? QString()
                                              : QString::fromUtf8(" \u2192 ") +
                                                    QString::fromStdString(p.targetFolder)));
    QString remaining = tr("%n item(s) left", nullptr, static_cast<int>(p.remainingItems));
    if (p.totalBytes != 0)
        remaining += ", " + QLocale().formattedDataSize(static_cast<qint64>(p.remainingBytes));
    if (p.etaSeconds >= 0)
        remaining += ", " + tr("about %1 s").arg(p.etaSeconds);
    m_remaining->setText(remaining);
    m_bar->setValue(static_cast<int>(p.percent));
}

}  // namespace TrovGui
