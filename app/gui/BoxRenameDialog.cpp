// The rename dialog of a box: the new name, and the rename on the session's worker.
#include "app/gui/BoxRenameDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/boxes/BoxOperations.h"
#include "app/gui/BoxNameEdit.h"
#include "app/gui/GuiText.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {
// One caption serves as both the window title and the caption of every error box this dialog
// shows.
constexpr uint32_t kTextCaption = 10980;
constexpr uint32_t kTextName = 10983;
}  // namespace

CBoxRenameDialog::CBoxRenameDialog(TrovApp::CSession& session, const QString& oldName,
                                   const QStringList& reserved, QWidget* parent)
    : QDialog(parent), m_session(session), m_oldName(oldName) {
    setObjectName("boxRenameDialog");
    setWindowTitle(UiText(kTextCaption));
    m_edit = new CBoxNameEdit;
    m_edit->SetReservedNames(reserved);
    // setText fires textChanged, so the edit's reserved-name check runs on the old name too. A
    // name that matched a reserved one would leave the edit empty.
    m_edit->setText(oldName);
    m_edit->selectAll();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName("Ok");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");

    auto* form = new QFormLayout;
    form->addRow(UiText(kTextName), m_edit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(360);
    connect(buttons, &QDialogButtonBox::accepted, this, &CBoxRenameDialog::Rename);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_edit->setFocus();
}

void CBoxRenameDialog::Rename() {
    // A disabled OK means a rename is already posted; Ended or a failed post turns it back on.
    if (!m_ok->isEnabled())
        return;
    const QString name = m_edit->text();
    m_ok->setEnabled(false);
    TrovApp::CSession* session = &m_session;
    const bool posted = PostBoxWork<TrovApp::BoxResult, CBoxRenameDialog>(
        m_session, "rename box",
        [session, from = m_oldName.toStdString(), to = name.toStdString()] {
            return session->Boxes().Rename(from, to);
        },
        this,
        [name](CBoxRenameDialog* self, const TrovApp::BoxResult& r) { self->Ended(name, r); });
    // Without a post Ended never comes, so the button is restored here and the dialog stays open.
    if (!posted) {
        m_ok->setEnabled(true);
        TROV_LOG_ERROR("box not renamed: the session's worker has stopped");
    }
}

void CBoxRenameDialog::Ended(const QString& name, const TrovApp::BoxResult& result) {
    m_ok->setEnabled(true);
    // Only full success closes the dialog; there is no partial outcome here as there is for a
    // create.
    if (result.Ok()) {
        // The trimmed form is kept so NewName matches the name the box list will show after its
        // refresh.
        m_newName = QString::fromStdString(TrovApp::TrimBoxName(name.toStdString()));
        emit renameEnded(true, QString());
        accept();
        return;
    }
    const QString text = QString::fromStdString(result.text);
    // Errors always use this dialog's caption; the result's captionId is not consulted here.
    ShowBoxError(this, UiText(kTextCaption), text);
    emit renameEnded(false, text);
    m_edit->setFocus();
    m_edit->selectAll();
}

}  // namespace TrovGui
