// Members by address: the list, its checks and its changes on the session's worker.
#include "app/gui/MembersDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "app/discovery/MemberFileEdit.h"
#include "app/gui/GuiText.h"
#include "app/session/Session.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextCaption = 11030, kTextIntro = 11031, kTextAddress = 11032;
constexpr uint32_t kTextAdd = 11033, kTextRemove = 11034, kTextBadAddress = 11035;
constexpr uint32_t kTextKnown = 11036, kTextNotSaved = 11037, kTextUnreadable = 11038;
constexpr uint32_t kTextClose = 11039, kTextOk = 10973, kTextThisPc = 11044;

}  // namespace

// The file path is fixed at construction as the session's home followed by "Member.xml". The
// dialog reads it once, here, and later refreshes its list from each edit's result rather than
// reading the file again.
CMembersDialog::CMembersDialog(TrovApp::CSession& session, QWidget* parent)
    : QDialog(parent), m_session(session), m_strFile(session.Home() + "Member.xml") {
    setObjectName("membersByAddress");
    setWindowTitle(UiText(kTextCaption));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(UiText(kTextIntro)));
    m_list = new QListWidget;
    m_list->setObjectName("addresses");
    layout->addWidget(m_list);

    auto* row = new QGridLayout;
    row->addWidget(new QLabel(UiText(kTextAddress)), 0, 0);
    m_address = new QLineEdit;
    m_address->setObjectName("address");
    m_address->setMaxLength(15);
    m_address->setPlaceholderText("192.168.1.20");
    row->addWidget(m_address, 0, 1);
    m_add = new QPushButton(UiText(kTextAdd));
    m_add->setObjectName("add");
    // Add is the default button and Close has auto-default off, so Enter in the dialog adds an
    // address instead of closing it.
    m_add->setDefault(true);
    row->addWidget(m_add, 0, 2);
    m_remove = new QPushButton(UiText(kTextRemove));
    m_remove->setObjectName("remove");
    row->addWidget(m_remove, 1, 2);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox;
    QPushButton* close = buttons->addButton(UiText(kTextClose), QDialogButtonBox::RejectRole);
    close->setObjectName("Close");
    close->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &CMembersDialog::Add);
    connect(m_address, &QLineEdit::returnPressed, this, &CMembersDialog::Add);
    connect(m_remove, &QPushButton::clicked, this, &CMembersDialog::Remove);
    // Remove follows the selection, but only while the file was readable.
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(m_bReadable && !m_list->selectedItems().isEmpty()); });

    // A few lines of a local file: read as the dialog opens.
    std::vector<std::string> ips;
    // The result decides whether editing is offered at all. Empty entries are skipped, so they
    // never become rows.
    m_bReadable = TrovApp::ReadMemberAddresses(m_strFile, ips);
    for (const std::string& ip : ips) {
        if (!ip.empty())
            AddRow(QString::fromStdString(ip));
    }
    // The warning goes at index 1, under the intro and above the list. SetBusy then keeps Add,
    // Remove and the field disabled, so an unreadable file is never written.
    if (!m_bReadable) {
        auto* warning = new QLabel(UiText(kTextUnreadable));
        warning->setObjectName("unreadable");
        warning->setWordWrap(true);
        layout->insertWidget(1, warning);
    }
    // This runs after the read so that m_bReadable, not its default, sets the controls.
    SetBusy(false);
    resize(420, 360);
}

// This returns the plain addresses stored under UserRole, not the shown text that may carry this
// PC's mark. Duplicate checks therefore compare bare addresses.
QStringList CMembersDialog::Addresses() const {
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->data(Qt::UserRole).toString();
    return out;
}

// A row: the address, and beside this PC's own that it is this PC.
void CMembersDialog::AddRow(const QString& ip) {
    QString text = ip;
    // Only the shown text gets the mark; the row's data keeps the bare address.
    if (ip.toStdString() == m_session.MemberAddress())
        text += UiText(kTextThisPc);
    auto* item = new QListWidgetItem(text, m_list);
    item->setData(Qt::UserRole, ip);
}

// While a change is on the worker, the controls are off, so no second change is started from them.
void CMembersDialog::SetBusy(bool busy) {
    m_add->setEnabled(!busy && m_bReadable);
    m_address->setEnabled(!busy && m_bReadable);
    m_remove->setEnabled(!busy && m_bReadable && !m_list->selectedItems().isEmpty());
}

// The box is modal and exec blocks until it is closed; its OK button is renamed "Ok" and
// relabelled from the catalogue.
void CMembersDialog::Refuse(uint32_t textId) {
    QMessageBox box(QMessageBox::Warning, UiText(kTextCaption), UiText(textId), QMessageBox::Ok,
                    this);
    box.button(QMessageBox::Ok)->setObjectName("Ok");
    box.button(QMessageBox::Ok)->setText(UiText(kTextOk));
    box.exec();
}

void CMembersDialog::Add() {
    // Trimming keeps surrounding spaces from failing the check or slipping past the duplicate
    // test.
    const QString ip = m_address->text().trimmed();
    if (!TrovApp::IsMemberAddress(ip.toStdString())) {
        Refuse(kTextBadAddress);
        m_address->setFocus();
        m_address->selectAll();
        return;
    }
    // This checks for a duplicate against the rows shown. A file that already holds the address
    // comes back from the worker as Unchanged.
    if (Addresses().contains(ip)) {
        Refuse(kTextKnown);
        return;
    }
    Run(true, ip);
}

void CMembersDialog::Remove() {
    const QList<QListWidgetItem*> items = m_list->selectedItems();
    // Only the first selected row is removed.
    if (!items.isEmpty())
        Run(false, items.front()->data(Qt::UserRole).toString());
}

// The result starts as SaveFailed, which is what Done sees if the work never stores another value.
void CMembersDialog::Run(bool add, const QString& ip) {
    SetBusy(true);
    // Each override cursor set here is restored exactly once, either in the queued completion or
    // at once when posting fails.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The worker's lambdas capture copies and a session pointer, never the dialog's members, since
    // the dialog may be gone when they run.
    const std::string file = m_strFile, address = ip.toStdString();
    auto result = std::make_shared<TrovApp::MemberEdit>(TrovApp::MemberEdit::SaveFailed);
    TrovApp::CSession* session = &m_session;
    QPointer<CMembersDialog> self(this);
    const bool posted = m_session.Worker().Post(
        add ? "add member " + address : "remove member " + address,
        [=] {
            *result = add ? TrovApp::AddMemberAddress(file, address)
                          : TrovApp::RemoveMemberAddress(file, address);
            // Only a real change asks discovery again; Unchanged and failures do not.
            if (*result == TrovApp::MemberEdit::Done)
                session->RefreshMembers();  // discovery asks the new list
        },
        [=](bool) {
            // The completion is queued on the application object, which outlives the dialog. The
            // cursor is restored even when the QPointer has become null and Done is skipped.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [=] {
                    QApplication::restoreOverrideCursor();
                    if (self)
                        self->Done(add, ip, *result);
                },
                Qt::QueuedConnection);
        });
    // The post was refused, so nothing will run: restore the cursor and report SaveFailed at once.
    if (!posted) {
        QApplication::restoreOverrideCursor();
        Done(add, ip, TrovApp::MemberEdit::SaveFailed);
    }
}

void CMembersDialog::Done(bool add, const QString& ip, TrovApp::MemberEdit result) {
    SetBusy(false);
    // Unchanged is handled like Done, because the file already matches what was asked.
    switch (result) {
        case TrovApp::MemberEdit::Done:
        case TrovApp::MemberEdit::Unchanged:
            if (add && !Addresses().contains(ip))
                AddRow(ip);
            if (!add) {
                // Walking from the end keeps takeItem from shifting rows not yet visited. For
                // example, with 3 rows, removing index 1 leaves index 0 where it was.
                for (int i = m_list->count() - 1; i >= 0; --i) {
                    if (m_list->item(i)->data(Qt::UserRole).toString() == ip)
                        delete m_list->takeItem(i);
                }
            }
            // The field is cleared only after a success; on a refusal the typed text stays for
            // correction.
            if (add)
                m_address->clear();
            break;
        case TrovApp::MemberEdit::BadAddress:
            Refuse(kTextBadAddress);
            break;
        case TrovApp::MemberEdit::Unreadable:
            Refuse(kTextUnreadable);
            break;
        case TrovApp::MemberEdit::SaveFailed:
            Refuse(kTextNotSaved);
            break;
    }
    // This is emitted for every outcome, failures included.
    emit edited();
}

}  // namespace TrovGui
