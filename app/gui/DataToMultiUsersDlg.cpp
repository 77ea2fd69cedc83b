// The send pane: files and members chosen here, one copy job per member started on the
// session's worker, and the summary when everything has ended.
#include "app/gui/DataToMultiUsersDlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"
#include "app/session/Session.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {
// Text ids passed to UiText; the ones used through WithName get each %s replaced by a member's
// name, and TitleOf strips the trailing dots from the ones used as window titles.
constexpr uint32_t kTextChooseMembers = 10830;
constexpr uint32_t kTextTitle = 10832;
constexpr uint32_t kTextDropHere = 10833;
constexpr uint32_t kTextAddFiles = 10834;
constexpr uint32_t kTextRemove = 10835;
constexpr uint32_t kTextFiles = 10836;
constexpr uint32_t kTextMembers = 10837;
constexpr uint32_t kTextAddMembers = 10838;
constexpr uint32_t kTextSummaryTitle = 10840;
constexpr uint32_t kTextNotified = 10841;
constexpr uint32_t kTextDelivered = 10842;
constexpr uint32_t kTextFailed = 10843;
constexpr uint32_t kTextSkipped = 10844;
constexpr uint32_t kTextOk = 10973;
constexpr uint32_t kTextCancel = 10974;
// Item data roles. kIdRole and kPathRole share Qt::UserRole because an id is stored only on member
// rows and a path only on file rows. Member rows also keep the name and the address under the next
// two roles, so Members() can rebuild each ChosenMember from the list alone.
constexpr int kIdRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole;  // of a file row: its absolute path
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kIpRole = Qt::UserRole + 2;

// The local files and folders a drag carries (text/uri-list of file URLs).
QStringList LocalPaths(const QMimeData* mime) {
    QStringList paths;
    // A null mime object, or one without URLs, gives an empty list, which the event filter takes
    // as a reason to refuse the drag.
    if (mime == nullptr || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        // URLs that are not local files are left out, so a drag that carries only such URLs yields
        // nothing and is refused.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

// A menu label as a window title: without its trailing ellipsis.
QString TitleOf(uint32_t id) {
    QString text = UiText(id);
    // Strips trailing '.' or '…' one character at a time, so "Add files..." and "Add files…" both
    // become "Add files"; trimmed() then removes any space that was left before them.
    while (text.endsWith('.') || text.endsWith(QChar(0x2026)))
        text.chop(1);
    return text.trimmed();
}

// The catalogue's text with the member's name for its %s.
QString WithName(uint32_t id, const QString& name) {
    QString text = UiText(id);
    // Every "%s" is replaced; a text without one comes back unchanged, and the name does not
    // appear in it.
    text.replace("%s", name);
    return text;
}
}  // namespace

bool SendSummary::AnyFailed() const {
    // Returns true at the first Failed entry; an empty summary gives false, so SendEnded shows no
    // window for it.
    for (const Entry& e : members) {
        if (e.result == TrovApp::SendResult::Failed)
            return true;
    }
    return false;
}

QString SendSummary::Text() const {
    QStringList lines;
    // One line per entry, in the order of members, which SendEnded fills in the order of the
    // dialog's member list.
    for (const Entry& e : members) {
        switch (e.result) {
            case TrovApp::SendResult::Notified:
                lines << WithName(kTextNotified, e.name);
                break;
            case TrovApp::SendResult::Delivered:
                lines << WithName(kTextDelivered, e.name);
                break;
            case TrovApp::SendResult::Skipped:
                lines << WithName(kTextSkipped, e.name);
                break;
            case TrovApp::SendResult::Failed:
                lines << WithName(kTextFailed, e.name);
                break;
        }
    }
    return lines.join('\n');
}

CDataToMultiUsersDlg::CDataToMultiUsersDlg(TrovApp::CSession& session, QWidget* parent)
    : QDialog(parent), m_session(session) {
    // Registers SendSummary with the meta-type system so sendFinished can be delivered over queued
    // connections, which copy the argument.
    qRegisterMetaType<TrovGui::SendSummary>();
    setObjectName("dataToMultiUsersDialog");
    setWindowTitle(UiText(kTextTitle));
    // Non-modal, so the main window stays usable and several send dialogs can run side by side.
    setModal(false);

    m_drop = new QLabel(UiText(kTextDropHere));
    m_drop->setObjectName("dropArea");
    m_drop->setAlignment(Qt::AlignCenter);
    m_drop->setWordWrap(true);
    m_drop->setFrameShape(QFrame::StyledPanel);
    m_drop->setFrameShadow(QFrame::Sunken);
    m_drop->setMinimumHeight(60);
    m_drop->setAcceptDrops(true);
    // The dialog's eventFilter does all the drag-and-drop work for this label; setAcceptDrops only
    // lets Qt deliver the drag events to it.
    m_drop->installEventFilter(this);

    m_files = new QListWidget;
    m_files->setObjectName("files");
    m_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_files->setAcceptDrops(true);
    // Drops on a list widget arrive at its viewport, so the filter goes there; the pointer is kept
    // so eventFilter can recognise the viewport.
    m_filesViewport = m_files->viewport();
    m_filesViewport->setAcceptDrops(true);
    m_filesViewport->installEventFilter(this);
    auto* addFiles = new QPushButton(UiText(kTextAddFiles));
    addFiles->setObjectName("addFiles");
    m_removeFile = new QPushButton(UiText(kTextRemove));
    m_removeFile->setObjectName("removeFiles");

    m_members = new QListWidget;
    m_members->setObjectName("members");
    m_members->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* addMembers = new QPushButton(UiText(kTextAddMembers));
    addMembers->setObjectName("addMembers");
    m_removeMember = new QPushButton(UiText(kTextRemove));
    m_removeMember->setObjectName("removeMembers");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("Ok");
    buttons->button(QDialogButtonBox::Ok)->setText(UiText(kTextOk));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");
    buttons->button(QDialogButtonBox::Cancel)->setText(UiText(kTextCancel));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(UiText(kTextFiles)), 0, 0);
    grid->addWidget(new QLabel(UiText(kTextMembers)), 0, 1);
    grid->addWidget(m_files, 1, 0);
    grid->addWidget(m_members, 1, 1);
    auto* fileButtons = new QHBoxLayout;
    fileButtons->addWidget(addFiles);
    fileButtons->addWidget(m_removeFile);
    fileButtons->addStretch(1);
    auto* memberButtons = new QHBoxLayout;
    memberButtons->addWidget(addMembers);
    memberButtons->addWidget(m_removeMember);
    memberButtons->addStretch(1);
    grid->addLayout(fileButtons, 2, 0);
    grid->addLayout(memberButtons, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_drop);
    layout->addLayout(grid, 1);
    layout->addWidget(buttons);
    resize(560, 380);

    // accept is overridden, so OK checks the lists and starts the send instead of closing the
    // dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &CDataToMultiUsersDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDataToMultiUsersDlg::reject);
    connect(addFiles, &QPushButton::clicked, this, [this] { ChooseFiles(); });
    connect(addMembers, &QPushButton::clicked, this, [this] { ChooseMembers(); });
    connect(m_removeFile, &QPushButton::clicked, this, [this] { RemoveSelected(m_files); });
    connect(m_removeMember, &QPushButton::clicked, this, [this] { RemoveSelected(m_members); });
    connect(m_files, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(m_members, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // A dialog the user closes without sending is done with.
    connect(this, &QDialog::rejected, this, [this] {
        // While a send runs, the dialog has only been hidden and must live on until SendEnded
        // builds the summary; SendEnded deletes it instead.
        if (m_send == nullptr)
            deleteLater();
    });
    // Both Remove buttons start disabled because nothing is selected yet.
    UpdateButtons();
}

CDataToMultiUsersDlg::~CDataToMultiUsersDlg() {
    // Nothing to do if no send began or if SendEnded has already run.
    if (m_send == nullptr || m_bEnded)
        return;
    // Closed while sending (the frame going away): the jobs are cancelled, and the send is
    // released on the worker, where waiting for the jobs' ends does not stall the windows.
    m_send->Cancel();
    // Moving the pointer out empties m_send. The posted lambda keeps the send alive until it runs
    // on the worker, so the send is released there and not here.
    std::shared_ptr<TrovApp::CSendToMembers> send = std::move(m_send);
    m_session.Worker().Post("send to members: release", [send]() mutable { send.reset(); });
}

QWidget* CDataToMultiUsersDlg::DropArea() const {
    return m_drop;
}

void CDataToMultiUsersDlg::AddFiles(const QStringList& paths) {
    // present starts with the rows already listed and grows with each accepted path. Duplicates
    // are therefore skipped both against the list and within paths itself.
    QStringList present = Files();
    const QFileIconProvider icons;
    for (const QString& path : paths) {
        if (!QDir::isAbsolutePath(path))
            continue;
        // cleanPath makes "/a/b/../c/" and "/a/c" the same entry before the duplicate test.
        const QString clean = QDir::cleanPath(path);
        if (present.contains(clean))
            continue;
        present << clean;
        // The name is what the user recognises; the whole path is in the tool tip.
        const QFileInfo info(clean);
        // A path such as "/" has an empty file name, so the cleaned path itself becomes the row
        // text.
        auto* item = new QListWidgetItem(
            icons.icon(info.isDir() ? QFileIconProvider::Folder : QFileIconProvider::File),
            info.fileName().isEmpty() ? clean : info.fileName());
        item->setToolTip(clean);
        item->setData(kPathRole, clean);
        m_files->addItem(item);
    }
    UpdateButtons();
}

void CDataToMultiUsersDlg::AddMembers(const std::vector<ChosenMember>& members) {
    for (const ChosenMember& m : members) {
        // Members() is rebuilt for every candidate, so the check also sees rows added earlier in
        // this same loop; a member with an empty id is never added.
        bool present = false;
        for (const ChosenMember& have : Members())
            present = present || have.id == m.id;
        if (present || m.id.isEmpty())
            continue;
        // The name is the peer's text: the list shows it as plain text.
        auto* item = new QListWidgetItem(m.name);
        // The tool tip shows the member's address; the row text is the member's name.
        item->setToolTip(m.ip);
        item->setData(kIdRole, m.id);
        item->setData(kNameRole, m.name);
        item->setData(kIpRole, m.ip);
        m_members->addItem(item);
    }
    UpdateButtons();
}

QStringList CDataToMultiUsersDlg::Files() const {
    QStringList out;
    // Returns the stored absolute paths in list order; the row text holds only the name.
    for (int i = 0; i < m_files->count(); ++i)
        out << m_files->item(i)->data(kPathRole).toString();
    return out;
}

std::vector<ChosenMember> CDataToMultiUsersDlg::Members() const {
    std::vector<ChosenMember> out;
    for (int i = 0; i < m_members->count(); ++i) {
        const QListWidgetItem* item = m_members->item(i);
        out.push_back(ChosenMember{item->data(kIdRole).toString(), item->data(kNameRole).toString(),
                                   item->data(kIpRole).toString()});
    }
    return out;
}

void CDataToMultiUsersDlg::Cancel() {
    // Acts only while a send is running and has not ended. m_bCancelled is what makes SendEnded
    // skip the summary window.
    if (m_send == nullptr || m_bEnded)
        return;
    m_bCancelled = true;
    m_send->Cancel();
}

bool CDataToMultiUsersDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only the drop label and the file list's viewport are handled here; every other object, and
    // every other event type, goes to the base filter.
    if (watched != m_drop && watched != m_filesViewport)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // A drag is accepted only before sending starts and only when it carries at least one
            // local path. The copy action leaves the source in place. Returning true keeps the
            // list widget from handling the drag itself.
            if (m_send == nullptr && !LocalPaths(drag->mimeData()).isEmpty()) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = LocalPaths(drop->mimeData());
            if (m_send != nullptr || paths.isEmpty()) {
                drop->ignore();
                return true;
            }
            // AddFiles still drops paths that are not absolute and paths already listed, so a drop
            // of listed files is accepted but adds no rows.
            AddFiles(paths);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        default:
            return QDialog::eventFilter(watched, event);
    }
}

void CDataToMultiUsersDlg::ChooseFiles() {
    // A cancelled file dialog gives an empty list, for which AddFiles adds nothing.
    const QStringList paths = QFileDialog::getOpenFileNames(this, TitleOf(kTextAddFiles));
    AddFiles(paths);
}

void CDataToMultiUsersDlg::ChooseMembers() {
    // The ids already listed are passed to the selection dialog; whatever it returns still goes
    // through AddMembers, which skips duplicates.
    QStringList have;
    for (const ChosenMember& m : Members())
        have << m.id;
    CMemberSelectDialog select(m_session, UiText(kTextChooseMembers), this, have);
    if (select.exec() == QDialog::Accepted)
        AddMembers(select.Chosen());
}

void CDataToMultiUsersDlg::RemoveSelected(QListWidget* list) {
    // Deleting a QListWidgetItem removes it from its list; UpdateButtons then disables a Remove
    // button once its selection is gone.
    qDeleteAll(list->selectedItems());
    UpdateButtons();
}

void CDataToMultiUsersDlg::UpdateButtons() {
    m_removeFile->setEnabled(!m_files->selectedItems().isEmpty());
    m_removeMember->setEnabled(!m_members->selectedItems().isEmpty());
}

void CDataToMultiUsersDlg::ShowError(uint32_t textId) {
    // A modal box parented to the dialog; exec() blocks until the user presses OK, and the dialog
    // stays open so the user can correct the lists.
    QMessageBox box(QMessageBox::Critical, windowTitle(), UiText(textId), QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setObjectName("Ok");
    box.button(QMessageBox::Ok)->setText(UiText(kTextOk));
    box.exec();
}

void CDataToMultiUsersDlg::accept() {
    // Pressing OK a second time while the send runs is ignored.
    if (m_send != nullptr)
        return;  // sending already
    // Missing is given the two row counts. A non-zero result is the text id of the error to show,
    // and the dialog stays open; zero lets the send start.
    if (const uint32_t missing =
            TrovApp::CSendToMembers::Missing(m_files->count(), m_members->count())) {
        ShowError(missing);
        return;
    }
    StartSending();
}

void CDataToMultiUsersDlg::StartSending() {
    TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    // The dialog hides first, so from here the user sees only the jobs' own windows. Without a
    // file-operation manager, SendEnded runs at once with m_send null: every member then counts as
    // Failed and the summary is shown.
    hide();
    if (jobs == nullptr) {
        TROV_LOG_ERROR("%s", "send to members: the session runs no file operations");
        SendEnded();
        return;
    }
    m_send = std::make_shared<TrovApp::CSendToMembers>(*jobs, TrovApp::SendSender{});
    // ended may be called on the worker thread. It queues SendEnded onto the application object's
    // thread, and the QPointer turns the call into nothing if the dialog was deleted in the
    // meantime.
    const QPointer<CDataToMultiUsersDlg> self(this);
    const auto ended = [self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->SendEnded();
            },
            Qt::QueuedConnection);
    };
    m_send->SetEndCallback(ended);

    // Files and members are copied here, on the GUI thread, so the worker task never reads the
    // list widgets.
    std::vector<std::string> files;
    for (const QString& f : Files())
        files.push_back(f.toStdString());
    const std::vector<ChosenMember> chosen = Members();
    TrovApp::CSession* session = &m_session;
    // The task holds its own shared_ptr, so the send outlives the dialog if the task runs after
    // the dialog has been destroyed.
    std::shared_ptr<TrovApp::CSendToMembers> send = m_send;
    const bool posted = m_session.Worker().Post(
        "send to members",
        [send, files, chosen, session] {
            // The sender and each member's record (its receive folder) from the stores.
            const TrovCore::CUser user = TrovCore::CUserManager::Instance().GetUser();
            send->SetSender(
                TrovApp::SendSender{user.GetID(), user.GetName(), session->MemberAddress()});
            std::vector<TrovApp::SendMember> members;
            for (const ChosenMember& c : chosen) {
                TrovApp::SendMember m{c.id.toStdString(), c.name.toStdString(), c.ip.toStdString(),
                                      std::string()};
                TrovCore::CMember record;
                // A non-zero result from GetMember is treated as found: the stored name, address
                // and receive folder replace the listed values. Otherwise the chosen name and
                // address stay and the receive folder remains empty.
                if (TrovCore::CMemberManager::Instance().GetMember(m.id, record) != 0) {
                    m.name = record.GetName();
                    m.ip = record.GetIP();
                    m.receiveFolder = record.GetDataRecvPath();
                } else {
                    TROV_LOG_ERROR("send to members: %s is no longer known", m.name.c_str());
                }
                members.push_back(std::move(m));
            }
            send->Start(files, members);
        },
        [ended](bool cancelled) {
            // This second callback tells whether the task was dropped without running; only then
            // does it call ended, because a send that has started reports its end through
            // SetEndCallback.
            if (cancelled)
                ended();  // the session stopped before the send began
        });
    // If the worker refused the task, ended is called at once so the dialog still finishes.
    if (!posted)
        ended();
}

void CDataToMultiUsersDlg::SendEnded() {
    // The guard makes every call after the first do nothing, so only one summary is built and only
    // one sendFinished is emitted.
    if (m_bEnded)
        return;
    m_bEnded = true;
    // m_send is null when the session had no file-operation manager; the empty outcome list then
    // leaves every member Failed.
    const std::vector<TrovApp::SendOutcome> outcomes =
        m_send != nullptr ? m_send->Outcomes() : std::vector<TrovApp::SendOutcome>();
    SendSummary summary;
    // Entries follow the dialog's member list and are matched to outcomes by id, and a member
    // without an outcome stays Failed. Example: members A and B, with a single Delivered outcome
    // for A, give A Delivered and B Failed.
    for (const ChosenMember& c : Members()) {
        SendSummary::Entry e{c.id, c.name, TrovApp::SendResult::Failed};
        for (const TrovApp::SendOutcome& o : outcomes) {
            if (o.member.id == c.id.toStdString()) {
                e.result = o.Result();
                break;
            }
        }
        summary.members.push_back(e);
    }
    emit sendFinished(summary);
    // Cancelled by the frame going away: nobody is left to read a summary.
    if (summary.AnyFailed() && !m_bCancelled) {
        // Parented to the dialog's parent and not to the dialog, because the dialog deletes itself
        // just below. Plain text keeps peer-supplied names from being read as markup, and
        // WA_DeleteOnClose frees the box when it is dismissed.
        auto* box = new QMessageBox(QMessageBox::Warning, UiText(kTextSummaryTitle), summary.Text(),
                                    QMessageBox::Ok, parentWidget());
        box->setObjectName("sendSummary");
        box->setTextFormat(Qt::PlainText);
        box->button(QMessageBox::Ok)->setObjectName("Ok");
        box->button(QMessageBox::Ok)->setText(UiText(kTextOk));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    }
    // deleteLater comes after the emit, so receivers of sendFinished still see a live dialog.
    deleteLater();
}

}  // namespace TrovGui
