// The open-and-close list of the boxes.
#include "app/gui/BoxSelectDialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/gui/BoxNameEdit.h"
#include "app/gui/GuiText.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {
// Text id looked up through UiText for the window title and the caption of the error box.
constexpr uint32_t kTextCaption = 10213;
// The item role that holds the box name, kept apart from the display text so States reads names
// from it.
constexpr int kNameRole = Qt::UserRole;
}  // namespace

CBoxSelectDialog::CBoxSelectDialog(TrovApp::CSession& session,
                                   const std::vector<TrovApp::BoxEntry>& boxes, QWidget* parent)
    : QDialog(parent), m_session(session) {
    setObjectName("boxSelectDialog");
    setWindowTitle(UiText(kTextCaption));
    m_list = new QListWidget;
    m_list->setObjectName("boxes");
    m_list->setTextElideMode(Qt::ElideRight);
    for (const TrovApp::BoxEntry& box : boxes) {
        const QString name = QString::fromStdString(box.name);
        auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_DirIcon), name);
        item->setData(kNameRole, name);
        item->setToolTip(name);
        // No ItemIsEditable flag, so the name cannot be edited in place; only the check mark
        // changes.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // The check mark starts from each entry's open flag, so OK with nothing changed sends the
        // states as they were listed.
        item->setCheckState(box.open ? Qt::Checked : Qt::Unchecked);
        m_list->addItem(item);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName("Ok");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(360, 320);
    connect(buttons, &QDialogButtonBox::accepted, this, &CBoxSelectDialog::Apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// One pair per row in list order, so the order of the boxes passed in. For example, A open and B
// closed with B then checked gives (A, true), (B, true).
std::vector<std::pair<std::string, bool>> CBoxSelectDialog::States() const {
    std::vector<std::pair<std::string, bool>> states;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        states.emplace_back(item->data(kNameRole).toString().toStdString(),
                            item->checkState() == Qt::Checked);
    }
    return states;
}

void CBoxSelectDialog::Apply() {
    // A disabled OK means a change is already on the worker; Ended or a failed post re-enables it.
    if (!m_ok->isEnabled())
        return;
    m_ok->setEnabled(false);
    TrovApp::CSession* session = &m_session;
    const bool posted = PostBoxWork<TrovApp::BoxResult, CBoxSelectDialog>(
        m_session, "open and close boxes",
        [session, states = States()] { return session->Boxes().SetOpenStates(states); }, this,
        [](CBoxSelectDialog* self, const TrovApp::BoxResult& r) { self->Ended(r); });
    // A refused post leaves the dialog open with OK usable again; Ended will not run.
    if (!posted) {
        m_ok->setEnabled(true);
        TROV_LOG_ERROR("boxes not opened or closed: the session's worker has stopped");
    }
}

void CBoxSelectDialog::Ended(const TrovApp::BoxResult& result) {
    m_ok->setEnabled(true);
    const QString text = QString::fromStdString(result.text);
    // What could be set is set: the boxes bar shows the states as they now are.
    if (!result.Ok())
        ShowBoxError(this, UiText(kTextCaption), text);
    // The result text goes out on success as well as on failure; the boxes bar passes it on after
    // its refresh.
    emit applyEnded(result.Ok(), text);
    // The dialog closes on failure too, unlike the name dialogs, because part of the change may
    // already be in place.
    accept();
}

}  // namespace TrovGui
