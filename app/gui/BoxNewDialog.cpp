// The new-box dialog: name, open at once, and the create on the session's worker.
#include "app/gui/BoxNewDialog.h"

#include <QCheckBox>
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
// Text ids looked up through UiText. The caption is also the fallback caption for an error whose
// result carries no caption id of its own.
constexpr uint32_t kTextCaption = 10151;
constexpr uint32_t kTextName = 10983;
constexpr uint32_t kTextOpenBox = 10982;
}  // namespace

CBoxNewDialog::CBoxNewDialog(TrovApp::CSession& session, const QStringList& reserved,
                             QWidget* parent)
    : QDialog(parent), m_session(session) {
    setObjectName("boxNewDialog");
    setWindowTitle(UiText(kTextCaption));
    // The reserved names go in before any text is typed, so the edit empties itself the moment its
    // trimmed text matches one of them.
    m_edit = new CBoxNameEdit;
    m_edit->SetReservedNames(reserved);
    m_open = new QCheckBox(UiText(kTextOpenBox));
    m_open->setObjectName("openBox");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName("Ok");
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    m_cancel->setObjectName("Cancel");

    auto* form = new QFormLayout;
    form->addRow(UiText(kTextName), m_edit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_open);
    layout->addWidget(buttons);
    setMinimumWidth(360);
    // OK goes to Create instead of accept, so the dialog stays open until the worker's result
    // comes back to Ended.
    connect(buttons, &QDialogButtonBox::accepted, this, &CBoxNewDialog::Create);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_edit->setFocus();
}

void CBoxNewDialog::Create() {
    // A disabled OK marks a create in flight. Ended re-enables it, and so does a failed post, so a
    // second click or Enter press in the meantime does nothing.
    if (!m_ok->isEnabled())
        return;  // a create is under way
    const QString name = m_edit->text();
    const bool open = m_open->isChecked();
    m_ok->setEnabled(false);
    // The work lambda captures the session pointer and copies of the name and flag, not the
    // dialog. It runs on the worker thread and must not touch widgets.
    TrovApp::CSession* session = &m_session;
    const bool posted = PostBoxWork<TrovApp::BoxResult, CBoxNewDialog>(
        m_session, "create box",
        [session, name = name.toStdString(), open] { return session->Boxes().Create(name, open); },
        this, [name](CBoxNewDialog* self, const TrovApp::BoxResult& r) { self->Ended(name, r); });
    // A refused post means Ended will never run, so the button is given back here; the user sees
    // nothing but the log line.
    if (!posted) {
        m_ok->setEnabled(true);
        TROV_LOG_ERROR("box not created: the session's worker has stopped");
    }
}

void CBoxNewDialog::Ended(const QString& name, const TrovApp::BoxResult& result) {
    m_ok->setEnabled(true);
    const QString text = QString::fromStdString(result.text);
    // A captionId of 0 means the result has no caption of its own, and the dialog's caption is
    // used instead.
    if (!result.Ok())
        ShowBoxError(this, UiText(result.captionId != 0 ? result.captionId : kTextCaption), text);
    // Made but not opened: the box exists all the same, so the dialog is done.
    if (result.Ok() || result.error == TrovApp::BoxError::OpenFailed) {
        // Stored trimmed with the box-name rules, so CreatedName matches the name the box list
        // will show.
        m_created = QString::fromStdString(TrovApp::TrimBoxName(name.toStdString()));
        // For OpenFailed, ok is false but the dialog still closes. The error text goes with the
        // signal after the user has already seen it in the message box.
        emit createEnded(result.Ok(), result.Ok() ? QString() : text);
        accept();
        return;
    }
    // Any other failure keeps the dialog open for a new name; CreatedName stays empty.
    emit createEnded(false, text);
    m_edit->setFocus();
    m_edit->selectAll();
}

}  // namespace TrovGui
