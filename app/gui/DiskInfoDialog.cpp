// The disk information dialog: this PC's member information, asked on a worker.
#include "app/gui/DiskInfoDialog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandHelpers.h"
#include "app/gui/GuiText.h"
#include "app/gui/SizeText.h"
#include "app/session/Session.h"
#include "app/session/SessionWorker.h"
#include "core/protocol/Codes.h"
#include "util/context/ThreadContext.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {
constexpr uint32_t kTextTitle = 33012;    // "Disk Information"
constexpr uint32_t kTextCaption = 10711;  // caption of its error box
constexpr uint32_t kTextLabels = 10995;   // total, free, used
// The usage bar counts in tenths of a percent: with 1000 steps, 125 GB used of 500 GB gives the
// value 250.
constexpr int kUsageSteps = 1000;

// Below 1024 bytes only the size text is shown; from 1024 bytes up, the exact byte count follows
// in parentheses.
QString SizeWithBytes(uint64_t bytes) {
    QString text = SizeText(bytes);
    if (bytes >= 1024)
        text += " (" + ByteCountText(bytes) + ")";
    return text;
}
}  // namespace

// Only the first start element is read: it must be named member and carry both attributes as
// unsigned numbers. An empty or non-XML text has no start element and gives false; total and free
// are written even when the result is false.
bool CDiskInfoDialog::ParseDiskSizes(const std::string& memberText, uint64_t& total,
                                     uint64_t& free) {
    QXmlStreamReader xml(QString::fromStdString(memberText));
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("member"))
            return false;
        bool okTotal = false, okFree = false;
        total = xml.attributes().value("disk_total_size").toULongLong(&okTotal);
        free = xml.attributes().value("disk_free_size").toULongLong(&okFree);
        return okTotal && okFree;
    }
    return false;
}

CDiskInfoDialog::CDiskInfoDialog(TrovApp::CSession& session, QWidget* parent) : QDialog(parent) {
    setObjectName("diskInfoDialog");
    setWindowTitle(UiText(kTextTitle));
    auto value = [](const char* name) {
        auto* l = new QLabel;
        l->setObjectName(name);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    m_total = value("total");
    m_free = value("free");
    m_used = value("used");
    m_usage = new QProgressBar;
    m_usage->setObjectName("usage");
    m_usage->setRange(0, kUsageSteps);
    m_usage->setValue(0);
    m_usage->setTextVisible(false);

    // The catalogue text holds the three row labels on separate lines; padding to three keeps
    // labels[0] to labels[2] in range when it has fewer lines.
    QStringList labels = UiText(kTextLabels).split('\n');
    while (labels.size() < 3)
        labels << QString();
    auto* form = new QFormLayout;
    form->addRow(labels[0], m_total);
    form->addRow(labels[1], m_free);
    form->addRow(labels[2], m_used);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("Ok");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_usage);
    layout->addWidget(buttons);
    setMinimumWidth(320);
    // The busy cursor stays until Show gets the worker's result.
    setCursor(Qt::BusyCursor);

    // This PC is asked at its own loopback server.
    std::string ip = session.LoopbackAddress();
    // When the session gives no loopback address, the standard IPv4 loopback is asked instead.
    if (ip.empty())
        ip = "127.0.0.1";
    m_worker = std::make_unique<TrovApp::CSessionWorker>(
        session.Run([] { return TrovUtil::CurrentThreadContext(); }));
    TrovApp::HelperOptions opt;
    // The request gets a pointer to m_cancel, which the destructor sets before stopping the
    // worker.
    opt.cancel = &m_cancel;
    opt.port = session.Settings().port;
    // The dialog can be closed and destroyed before the answer comes; the guarded pointer then
    // reads null and the result is dropped.
    const QPointer<CDiskInfoDialog> self(this);
    m_worker->Post("disk information", [ip, opt, self] {
        std::string text;
        uint8_t code = TrovApp::RunGetMemberInfo(ip, text, opt);
        uint64_t total = 0, free = 0;
        // A reply that succeeded but holds no sizes becomes GENERAL_ERROR, so the user sees the
        // error box rather than zeros.
        if (code == 0 && !ParseDiskSizes(text, total, free)) {
            TROV_LOG_ERROR("%s", "disk information: the member text holds no disk sizes");
            code = TrovCore::GENERAL_ERROR;
        }
        // Queued on the application object, so Show runs on the GUI thread, never on the worker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, code, total, free] {
                if (self)
                    self->Show(code, total, free);
            },
            Qt::QueuedConnection);
    });
}

CDiskInfoDialog::~CDiskInfoDialog() {
    // Set before Stop, so a request still running is told to give up.
    m_cancel = 1;
    m_worker->Stop();
}

void CDiskInfoDialog::Show(uint8_t code, uint64_t total, uint64_t free) {
    unsetCursor();
    if (code != 0) {
        QMessageBox box(QMessageBox::Warning, UiText(kTextCaption),
                        QString::fromStdString(TrovApp::CommandErrorText(code)), QMessageBox::Ok,
                        this);
        box.button(QMessageBox::Ok)->setObjectName("Ok");
        box.exec();
        // Emitted only after the modal box has been closed.
        emit loaded(false, code);
        return;
    }
    m_nTotal = total;
    m_nFree = free;
    // Free above total would wrap the unsigned subtraction; used is then 0.
    const uint64_t used = total > free ? total - free : 0;
    m_total->setText(SizeWithBytes(total));
    m_free->setText(SizeWithBytes(free));
    m_used->setText(SizeWithBytes(used));
    // The share of total is scaled to the bar: total 400 and used 100 give 0.25 × 1000 = 250; a
    // total of 0 leaves the bar empty instead of dividing by zero.
    m_usage->setValue(total == 0 ? 0
                                 : static_cast<int>(static_cast<double>(used) /
                                                    static_cast<double>(total) * kUsageSteps));
    emit loaded(true, 0);
}

}  // namespace TrovGui
