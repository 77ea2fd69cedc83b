// The receive folder's settings dialog: the folder read, checked and changed on the session's
// worker.
#include "app/gui/RecvBoxSettingDlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "app/gui/GuiText.h"
#include "app/send/ReceiveFolder.h"
#include "app/session/Session.h"
#include "core/store/UserManager.h"

namespace TrovGui {

namespace {
// Text identifiers passed to UiText.
constexpr uint32_t kTextBrowse = 10839;
constexpr uint32_t kTextTitle = 10845;
constexpr uint32_t kTextLabel = 10846;
constexpr uint32_t kTextOk = 10973;
constexpr uint32_t kTextCancel = 10974;

// Runs work on the session's worker and then done(ran) on the GUI thread, while the dialog
// exists; ran is false when the session stopped before the work ran.
template <class Work, class Done>
void OnWorker(TrovApp::CSession& session, QPointer<QObject> guard, const char* name, Work work,
              Done done) {
    // The completion callback is queued to the GUI thread. A cancelled post reports ran as false,
    // and the QPointer drops the call once the dialog is destroyed.
    const bool posted = session.Worker().Post(name, work, [guard, done](bool cancelled) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, cancelled] {
                if (guard)
                    done(!cancelled);
            },
            Qt::QueuedConnection);
    });
    // When the worker refuses the post, done runs at once on the calling thread with ran as false.
    if (!posted)
        done(false);
}
}  // namespace

CRecvBoxSettingDlg::CRecvBoxSettingDlg(TrovApp::CSession& session, QWidget* parent)
    : QDialog(parent), m_session(session) {
    setObjectName("recvBoxSettingDialog");
    setWindowTitle(UiText(kTextTitle));
    auto* label = new QLabel(UiText(kTextLabel));
    label->setWordWrap(true);
    m_folder = new QLineEdit;
    m_folder->setObjectName("folder");
    m_browse = new QPushButton(UiText(kTextBrowse));
    m_browse->setObjectName("browse");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName("Ok");
    m_ok->setText(UiText(kTextOk));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");
    buttons->button(QDialogButtonBox::Cancel)->setText(UiText(kTextCancel));
    auto* row = new QHBoxLayout;
    row->addWidget(m_folder, 1);
    row->addWidget(m_browse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(row);
    layout->addWidget(buttons);
    resize(460, 130);

    // chooseFolder is a member so that it can be replaced. The default opens a folder picker
    // titled like the dialog.
    chooseFolder = [](QWidget* owner, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, owner->windowTitle(), start);
    };
    connect(buttons, &QDialogButtonBox::accepted, this, &CRecvBoxSettingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRecvBoxSettingDlg::reject);
    connect(m_browse, &QPushButton::clicked, this, [this] { Browse(); });

    // The current folder (the user's name for the default).
    SetBusy(true);
    // The shared buffer is written by the worker and read afterwards by the GUI-thread callback,
    // so the work holds no reference into the dialog.
    auto text = std::make_shared<std::string>();
    TrovApp::CSession* s = &m_session;
    OnWorker(
        m_session, this, "receive folder: read", [s, text] { *text = s->ReceiveFolderText(); },
        [this, text](bool ran) {
            // SetBusy(false) enables OK, so a stopped session has to disable it again right after.
            SetBusy(false);
            if (!ran) {
                m_ok->setEnabled(false);  // the session has stopped: nothing can change
                return;
            }
            m_folder->setText(QString::fromStdString(*text));
            // m_bLoaded gates accept: OK is ignored until the current folder has been read.
            m_bLoaded = true;
            emit loaded();
        });
}

void CRecvBoxSettingDlg::SetBusy(bool busy) {
    // A repeated call with the same state is ignored, so the busy cursor is set and unset once per
    // change.
    if (busy == m_bBusy)
        return;
    m_bBusy = busy;
    m_ok->setEnabled(!busy);
    m_browse->setEnabled(!busy);
    m_folder->setReadOnly(busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void CRecvBoxSettingDlg::ShowError(uint32_t textId) {
    // A modal box whose OK button gets the dialog's OK text and object name.
    QMessageBox box(QMessageBox::Critical, windowTitle(), UiText(textId), QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setObjectName("Ok");
    box.button(QMessageBox::Ok)->setText(UiText(kTextOk));
    box.exec();
}

void CRecvBoxSettingDlg::Browse() {
    if (m_bBusy)
        return;
    const QString current = m_folder->text().trimmed();
    // Only an absolute current text seeds the picker. Any other text, such as the user's name
    // standing for the default, starts it with no folder.
    const QString chosen = chooseFolder(this, current.startsWith('/') ? current : QString());
    if (chosen.isEmpty())
        return;
    // Checked as OK will check it: a folder this program can write to.
    SetBusy(true);
    auto choice = std::make_shared<TrovApp::ReceiveFolderChoice>();
    auto userName = std::make_shared<std::string>();
    const std::string text = chosen.toStdString();
    OnWorker(
        m_session, this, "receive folder: check",
        [choice, userName, text] {
            *userName = TrovCore::CUserManager::Instance().GetUser().GetName();
            // The chosen path is absolute; only the user's name would stand for the default.
            *choice = TrovApp::CheckReceiveFolderText(text, *userName, std::string());
        },
        [this, choice, userName, chosen](bool ran) {
            SetBusy(false);
            if (!ran)
                return;
            // A refused folder leaves the field unchanged and shows why. An accepted default is
            // written as the user's name, and any other folder as its checked path.
            if (!choice->Ok()) {
                ShowError(choice->textId);
            } else {
                m_folder->setText(choice->isDefault ? QString::fromStdString(*userName)
                                                    : QString::fromStdString(choice->folder));
            }
            // Emitted for success and refusal alike, after any error box has closed.
            emit browseChecked(choice->textId);
        });
}

void CRecvBoxSettingDlg::accept() {
    // OK is ignored while work is pending, or before the current folder has arrived.
    if (m_bBusy || !m_bLoaded)
        return;
    SetBusy(true);
    auto choice = std::make_shared<TrovApp::ReceiveFolderChoice>();
    const std::string text = m_folder->text().toStdString();
    TrovApp::CSession* s = &m_session;
    // If the session has stopped, textId 0 is passed; Applied does not use it because ran is
    // false.
    OnWorker(
        m_session, this, "receive folder: change",
        [s, choice, text] { *choice = s->ChangeReceiveFolder(text); },
        [this, choice](bool ran) { Applied(ran, ran ? choice->textId : 0); });
}

void CRecvBoxSettingDlg::Applied(bool ran, uint32_t textId) {
    SetBusy(false);
    if (!ran) {
        QDialog::reject();  // the session has stopped: nothing was changed
        return;
    }
    emit applied(textId);
    // A non-zero textId is a refusal: the error is shown and the dialog stays open for another
    // try. Zero closes it as accepted.
    if (textId != 0) {
        ShowError(textId);
        return;
    }
    QDialog::accept();
}

void CRecvBoxSettingDlg::reject() {
    // Cancel and Escape are ignored while a read, check or change is pending. The dialog stays
    // open until the pending callback has cleared the busy state.
    if (!m_bBusy)
        QDialog::reject();
}

}  // namespace TrovGui
