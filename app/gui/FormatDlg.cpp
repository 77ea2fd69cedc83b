// The disk format's window and the command that runs it (see FormatDlg.h).
#include "app/gui/FormatDlg.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "app/format/DiskFormat.h"
#include "app/gui/GuiText.h"
#include "app/session/Session.h"

namespace TrovGui {

using TrovApp::FormatOutcome;
using TrovApp::FormatResult;
using TrovApp::FormatStage;

namespace {

// Returns the stage's index in kFormatStages, which is also its list row because the constructor
// adds one row per stage in that same order. It gives -1 for a stage not in the list.
int RowOf(FormatStage stage) {
    int row = 0;
    for (FormatStage s : TrovApp::kFormatStages) {
        if (s == stage)
            return row;
        ++row;
    }
    return -1;
}

}  // namespace

CFormatDlg::CFormatDlg(IFormatStageSource& source, QWidget* parent)
    : QDialog(parent), m_source(source) {
    setObjectName("formatDialog");
    setWindowTitle(UiText(TrovApp::kTextFormatCaption));
    // Without the close button and the help button, the only ways out are Escape and close
    // requests, and both are refused while the format runs.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_heading = new QLabel(UiText(TrovApp::kTextFormatHeading), this);
    m_heading->setWordWrap(true);
    m_heading->setTextFormat(Qt::PlainText);
    layout->addWidget(m_heading);
    m_list = new QListWidget(this);
    m_list->setObjectName("formatStages");
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    // Every stage stays in sight: the rows have room for the marks and the bold current stage.
    const int iconSide = style()->pixelMetric(QStyle::PM_SmallIconSize);
    m_list->setIconSize(QSize(iconSide, iconSide));
    QFont bold = m_list->font();
    bold.setBold(true);
    // Measured with the bold font, because the current row turns bold. For example, a 16-pixel
    // icon and a 19-pixel bold line give rows of 19 + 6 = 25 pixels.
    const int rowHeight = std::max(iconSide, QFontMetrics(bold).height()) + 6;
    int textWidth = 0;
    // Each stage starts as "pending" in the disabled text colour. The widest bold text sets the
    // list width, so a row's text is not cut when that row becomes current.
    for (FormatStage s : TrovApp::kFormatStages) {
        auto* item = new QListWidgetItem(UiText(TrovApp::FormatStageTextId(s)), m_list);
        item->setData(Qt::UserRole, QStringLiteral("pending"));
        item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
        item->setSizeHint(QSize(0, rowHeight));
        textWidth = std::max(textWidth, QFontMetrics(bold).horizontalAdvance(item->text()));
    }
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list is wide enough for the widest bold text, the icon and 32 pixels of margin.
    m_list->setMinimumWidth(textWidth + iconSide + 32);
    // The list is exactly as tall as all its rows plus the frames, with the scroll bars off. For
    // example, six rows of 25 pixels with a 1-pixel frame give 150 + 2 + 4 = 156.
    m_list->setFixedHeight(rowHeight * m_list->count() + 2 * m_list->frameWidth() + 4);
    layout->addWidget(m_list);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("formatBusy");
    // A range of 0 to 0 makes the bar animate with no value.
    m_bar->setRange(0, 0);  // busy: no percentage to show
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
}

// The source is started only on the first show; a later hide and show does not start it again.
// Reports may arrive on any thread, so each one is queued to the dialog. The QPointer drops a
// report that arrives after the dialog has been deleted.
void CFormatDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_bBegun)
        return;
    m_bBegun = true;
    QPointer<CFormatDlg> self(this);
    m_source.Begin(
        [self](FormatStage stage, uint32_t) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, stage] {
                    if (self)
                        self->OnStage(stage);
                },
                Qt::QueuedConnection);
        },
        [self](const FormatOutcome& outcome) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, outcome] {
                    if (self)
                        self->OnEnd(outcome);
                },
                Qt::QueuedConnection);
        });
}

// Rows before the current one become "done" with a check mark, the current row gets an arrow and
// bold text, and later rows keep their pending look. Every row's font is reset, so the previously
// bold row goes back to normal. With current = -1 the only effect is that reset.
void CFormatDlg::OnStage(FormatStage stage) {
    const int current = RowOf(stage);
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        QFont font = m_list->font();
        if (row < current) {
            item->setData(Qt::UserRole, QStringLiteral("done"));
            item->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
            item->setForeground(palette().brush(QPalette::Active, QPalette::Text));
        } else if (row == current) {
            item->setData(Qt::UserRole, QStringLiteral("current"));
            item->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
            item->setForeground(palette().brush(QPalette::Active, QPalette::Text));
            font.setBold(true);
        }
        item->setFont(font);
    }
}

// Clears the running flag first, so that from now on Escape and close requests are no longer
// ignored.
void CFormatDlg::OnEnd(const FormatOutcome& outcome) {
    m_bRunning = false;
    // A range of 0 to 1 stops the busy animation: the bar is full on Done and empty on any other
    // result.
    m_bar->setRange(0, 1);
    m_bar->setValue(outcome.result == FormatResult::Done ? 1 : 0);
    // On Done every row is marked done, including stages the source never reported.
    if (outcome.result == FormatResult::Done) {
        for (int row = 0; row < m_list->count(); ++row) {
            QListWidgetItem* item = m_list->item(row);
            item->setData(Qt::UserRole, QStringLiteral("done"));
            item->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
            item->setForeground(palette().brush(QPalette::Active, QPalette::Text));
            item->setFont(m_list->font());
        }
    }
    // A result message is shown only when it has a text id. A non-empty literal text replaces the
    // catalogue text.
    if (outcome.message.textId != 0) {
        QMessageBox box(QMessageBox::Information, UiText(outcome.message.captionId),
                        outcome.message.text.empty() ? UiText(outcome.message.textId)
                                                     : QString::fromStdString(outcome.message.text),
                        QMessageBox::Ok, this);
        box.setObjectName("formatResult");
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    // Accepted only for Done; every other result ends the dialog as Rejected.
    done(outcome.result == FormatResult::Done ? QDialog::Accepted : QDialog::Rejected);
}

// Escape is swallowed until OnEnd has run.
void CFormatDlg::reject() {
    if (!m_bRunning)
        QDialog::reject();
}

// The window's close request is refused for as long as the format runs.
void CFormatDlg::closeEvent(QCloseEvent* event) {
    if (m_bRunning) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

namespace {

// The real command as the window's stage source. The command starts (and asks its
// questions) before the window exists; the window opens with the first stage, and whatever
// the command reported before the window began is handed over then. Everything here runs on
// the GUI thread: the command's reports are queued to this object. It ends itself with the
// window (or with the command, when no window was needed).
class CFormatRun : public QObject, public IFormatStageSource {
public:
    // Parented to the caller's widget, so the run is also deleted along with that widget.
    CFormatRun(TrovApp::CSession& session, QWidget* parent, TrovApp::DiskFormatOptions options)
        : QObject(parent),
          m_parent(parent),
          m_format(std::make_unique<TrovApp::CDiskFormat>(session, std::move(options))) {}
    ~CFormatRun() override {
        m_format.reset();  // stops its waits and joins its thread: no report comes after this
    }

    // The command reports from its own thread. Each report is queued to this object, so OnStage
    // and OnEnd run on the GUI thread, in the order they were reported.
    void Start() {
        m_format->Start(
            [this](FormatStage stage, uint32_t) {
                QMetaObject::invokeMethod(
                    this, [this, stage] { OnStage(stage); }, Qt::QueuedConnection);
            },
            [this](const FormatOutcome& outcome) {
                QMetaObject::invokeMethod(
                    this, [this, outcome] { OnEnd(outcome); }, Qt::QueuedConnection);
            });
    }

    // Called from the dialog's first show. It replays the buffered stages in order, then the
    // buffered end if there is one. Once the functions are stored, later reports go straight
    // through to the dialog.
    void Begin(TrovApp::FormatStageFn stage, TrovApp::FormatEndFn end) override {
        m_stageFn = std::move(stage);
        m_endFn = std::move(end);
        for (FormatStage s : m_stages)
            m_stageFn(s, TrovApp::FormatStageTextId(s));
        m_stages.clear();
        if (m_end)
            m_endFn(*m_end);
    }

private:
    // The first stage creates the window. WA_DeleteOnClose plus finished → deleteLater tie this
    // run's life to the window. The stage is queued for Begin, which only runs once the window
    // shows.
    void OnStage(FormatStage stage) {
        if (m_dialog == nullptr) {
            m_dialog = new CFormatDlg(*this, m_parent);
            m_dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(m_dialog, &QDialog::finished, this, &QObject::deleteLater);
            m_stages.push_back(stage);
            m_dialog->open();  // Begin hands the stage over
            return;
        }
        // Stages that arrive after the window exists but before its first show are buffered.
        if (m_stageFn)
            m_stageFn(stage, TrovApp::FormatStageTextId(stage));
        else
            m_stages.push_back(stage);
    }

    // A missing window means the command ended before reporting any stage.
    void OnEnd(const FormatOutcome& outcome) {
        if (m_dialog == nullptr) {
            // Ended before it began to format (no disk, a No): a message only if it has one.
            if (outcome.message.textId != 0)
                QMessageBox::information(m_parent, UiText(outcome.message.captionId),
                                         UiText(outcome.message.textId));
            deleteLater();
            return;
        }
        // An end that arrives before Begin is kept and handed over by Begin.
        if (m_endFn)
            m_endFn(outcome);
        else
            m_end = outcome;
    }

    QWidget* m_parent;
    // Becomes null once the window is deleted on close.
    QPointer<CFormatDlg> m_dialog;
    std::vector<FormatStage> m_stages;
    std::optional<FormatOutcome> m_end;
    TrovApp::FormatStageFn m_stageFn;
    TrovApp::FormatEndFn m_endFn;
    std::unique_ptr<TrovApp::CDiskFormat> m_format;
};

}  // namespace

void RunDiskFormat(TrovApp::CSession& session, QWidget* parent) {
    // The disk is looked for where start-up looked for it (a fake sysfs tree in the demo).
    TrovApp::DiskFormatOptions options;
    options.usbSysRoot = session.Options().usbSysRoot;
    options.usbMountInfo = session.Options().usbMountInfo;
    RunDiskFormat(session, parent, std::move(options));
}

void RunDiskFormat(TrovApp::CSession& session, QWidget* parent,
                   TrovApp::DiskFormatOptions options) {
    // Nothing keeps this pointer. The run deletes itself when its window finishes, or at the end
    // of the command when no window opened, and this function returns at once.
    auto* run = new CFormatRun(session, parent, std::move(options));
    run->setObjectName("formatCommand");
    run->Start();
}

}  // namespace TrovGui
