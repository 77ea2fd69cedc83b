// The copy or move to folder dialog: the members, the chosen member's folder tree, and the
// destination folder as the copy job takes it.
#include "app/gui/CopyToFolderDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandHelpers.h"
#include "app/fileops/FileOpePaths.h"
#include "app/gui/GuiText.h"
#include "app/session/Session.h"
#include "app/session/SessionWorker.h"
#include "core/command/GetFileListCommand.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "util/context/ThreadContext.h"
#include "util/misc/Misc.h"
#include "util/path/WirePath.h"

namespace TrovGui {

namespace {
constexpr uint32_t kTextCopyTitle = 32972;  // "Copy to Folder..."
constexpr uint32_t kTextMoveTitle = 32973;  // "Move to Folder..."
constexpr uint32_t kTextLabels = 10994;     // member, folder
constexpr int kPathRole = Qt::UserRole;
constexpr int kLoadedRole = Qt::UserRole + 1;

// A menu label as a window title: without its trailing ellipsis.
QString TitleOf(uint32_t id) {
    QString text = UiText(id);
    while (text.endsWith('.') || text.endsWith(QChar(0x2026)))
        text.chop(1);
    return text.trimmed();
}

// Only folders that are not hidden and whose names are neither empty nor start with a dot appear;
// ".cache", for example, is skipped.
bool Shown(const TrovApp::FileListEntry& e) {
    return e.folder && !e.hidden && !(e.name.empty() || e.name[0] == '.');
}

// Decides whether the expand arrow is shown before the folder is listed, using the children that
// came with the entry.
bool HasSubfolders(const TrovApp::FileListEntry& e) {
    for (const TrovApp::FileListEntry& c : e.children) {
        if (Shown(c))
            return true;
    }
    return false;
}
}  // namespace

// Example: " \\Docs/Sub " is trimmed to "\\Docs/Sub" and split into "Docs" and "Sub", which are
// joined as "Docs\\Sub". A text of only spaces returns "" at once.
std::string CCopyToFolderDialog::NormalizeFolder(const QString& typed) {
    std::string text = typed.trimmed().toStdString();
    if (text.empty())
        return text;
    if (TrovUtil::CMisc::IsAbsolutePath(text)) {
        // A path of the member's own file system (this PC's, or a published folder).
        return TrovApp::TrimTrailingSeparators(text);
    }
    TrovUtil::CMisc::AddPathFirstBackSlash(text);
    // The views and the copy job name a member's folders relative to its drive, without the
    // leading backslash: the job's same-folder checks compare those texts.
    std::string out;
    for (const std::string& part : TrovUtil::SplitWirePath(text)) {
        if (!out.empty())
            out += '\\';
        out += part;
    }
    return out;
}

CCopyToFolderDialog::CCopyToFolderDialog(TrovApp::CSession& session, bool move, QWidget* parent)
    : QDialog(parent), m_session(session) {
    setObjectName("copyToFolderDialog");
    setWindowTitle(TitleOf(move ? kTextMoveTitle : kTextCopyTitle));
    m_member = new QComboBox;
    m_member->setObjectName("member");
    m_folder = new QLineEdit;
    m_folder->setObjectName("folder");
    m_tree = new QTreeWidget;
    m_tree->setObjectName("folders");
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_status = new QLabel;
    m_status->setObjectName("status");
    m_status->setWordWrap(true);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName("Ok");
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");

    // The label text holds both row labels separated by a newline; it is padded to two entries so
    // the rows below never index past the list.
    QStringList labels = UiText(kTextLabels).split('\n');
    while (labels.size() < 2)
        labels << QString();
    auto* form = new QFormLayout;
    form->addRow(labels[0], m_member);
    form->addRow(labels[1], m_folder);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_status);
    layout->addWidget(m_buttons);
    resize(420, 360);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_folder, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(m_member, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { MemberChanged(); });
    // A folder is listed only the first time it is expanded: ShowFolder marks it as loaded.
    // Expanding it again before the result arrives posts another listing.
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!item->data(0, kLoadedRole).toBool())
            ListFolder(item->data(0, kPathRole).toString().toStdString());
    });
    // Picking a tree item writes its path into the folder field, and the textChanged connection
    // then updates OK.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr)
            m_folder->setText(item->data(0, kPathRole).toString());
    });
    UpdateOk();

    m_worker = std::make_unique<TrovApp::CSessionWorker>(
        session.Run([] { return TrovUtil::CurrentThreadContext(); }));
    // This PC first, reached at its loopback server and named by its user; then the other
    // members that are online.
    const std::string self = session.MemberAddress();
    // Without a loopback address from the session, this PC is reached at 127.0.0.1.
    std::string loopback = session.LoopbackAddress();
    if (loopback.empty())
        loopback = "127.0.0.1";
    // Results are queued to the application object on the GUI thread; the QPointer turns null when
    // the dialog is destroyed, so late results are dropped.
    const QPointer<CCopyToFolderDialog> guard(this);
    m_worker->Post("copy to folder: members", [self, loopback, guard] {
        std::vector<MemberChoice> members;
        const std::string user = TrovCore::CUserManager::Instance().GetUser().GetName();
        members.push_back(
            MemberChoice{loopback, QString::fromStdString(user.empty() ? loopback : user)});
        std::vector<TrovCore::CMember> online;
        TrovCore::CMemberManager::Instance().GetOnlineMembers(online);
        for (const TrovCore::CMember& m : online) {
            // This PC is already the first entry, so any online member at its own address or a
            // loopback address is skipped.
            if (m.GetIP() == self || m.GetIP() == loopback || m.GetIP() == "127.0.0.1")
                continue;
            members.push_back(MemberChoice{m.GetIP(), QString::fromStdString(m.GetName())});
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, members] {
                if (guard)
                    guard->ShowMembers(members);
            },
            Qt::QueuedConnection);
    });
}

CCopyToFolderDialog::~CCopyToFolderDialog() {
    // The flag is set before Stop, so a RunGetFileList that polls it returns instead of keeping
    // Stop waiting.
    m_cancel = 1;  // a listing under way ends at once
    m_worker->Stop();
}

std::string CCopyToFolderDialog::TargetIp() const {
    return m_member->currentData().toString().toStdString();
}

// UserRole + 1 holds the bare name, without the "  (address)" suffix that the combo's text
// carries.
QString CCopyToFolderDialog::TargetName() const {
    return m_member->currentData(Qt::UserRole + 1).toString();
}

std::string CCopyToFolderDialog::TargetFolder() const {
    return NormalizeFolder(m_folder->text());
}

void CCopyToFolderDialog::ShowMembers(const std::vector<MemberChoice>& members) {
    {
        // Signals are blocked so that clearing and refilling does not call MemberChanged once per
        // item; it is called once after the loop.
        const QSignalBlocker block(m_member);
        m_member->clear();
        for (size_t i = 0; i < members.size(); ++i) {
            const MemberChoice& m = members[i];
            const QString ip = QString::fromStdString(m.ip);
            m_member->addItem(i == 0 ? m.name : m.name + "  (" + ip + ")", ip);
            m_member->setItemData(m_member->count() - 1, m.name, Qt::UserRole + 1);
        }
    }
    m_bMembersLoaded = true;
    MemberChanged();
    emit membersLoaded();
}

void CCopyToFolderDialog::MemberChanged() {
    // Bumping the generation makes ShowFolder drop results of listings already posted for the
    // previous member.
    ++m_nGeneration;
    m_items.clear();
    m_tree->clear();
    m_status->clear();
    UpdateOk();
    if (m_member->currentIndex() >= 0)
        ListFolder(std::string());
}

void CCopyToFolderDialog::ListFolder(const std::string& folder) {
    const std::string ip = TargetIp();
    // The top of a drive lists its boxes (another member answers with its open ones).
    const uint8_t mode = folder.empty() ? TrovCore::CGetFileListCommand::MODE_ALL_BOXES
                                        : TrovCore::CGetFileListCommand::MODE_FOLDER;
    TrovApp::HelperOptions opt;
    opt.cancel = &m_cancel;
    opt.port = m_session.Settings().port;
    const uint64_t generation = m_nGeneration;
    const QPointer<CCopyToFolderDialog> guard(this);
    // Every posted listing is counted and the busy cursor stays until the count is back to 0.
    // ShowFolder decrements for work that ran; the cancel callback decrements for work the worker
    // reports as cancelled.
    ++m_nListings;
    setCursor(Qt::BusyCursor);
    m_worker->Post(
        "copy to folder: list " + folder,
        [ip, mode, folder, opt, generation, guard] {
            std::string text;
            std::vector<TrovApp::FileListEntry> entries;
            uint8_t code = TrovApp::RunGetFileList(ip, mode, folder, text, opt);
            // A reply that cannot be parsed is reported as code 1, the same path as a failed
            // command.
            if (code == 0 && !TrovApp::ParseFileListText(text, entries))
                code = 1;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, generation, folder, code, entries = std::move(entries)] {
                    if (guard)
                        guard->ShowFolder(generation, folder, code, entries);
                },
                Qt::QueuedConnection);
        },
        [guard](bool cancelled) {
            if (!cancelled)
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard] {
                    if (guard && --guard->m_nListings == 0)
                        guard->unsetCursor();
                },
                Qt::QueuedConnection);
        });
}

void CCopyToFolderDialog::ShowFolder(uint64_t generation, const std::string& folder, uint8_t code,
                                     const std::vector<TrovApp::FileListEntry>& entries) {
    // The counter is decremented before the generation check, so dropped results also release the
    // busy cursor.
    if (--m_nListings == 0)
        unsetCursor();
    if (generation != m_nGeneration)
        return;  // another member has been chosen meanwhile
    const QString key = QString::fromStdString(folder);
    QTreeWidgetItem* parent = folder.empty() ? nullptr : m_items.value(key, nullptr);
    // The folder's item is no longer in the tree, so its listing has nowhere to go.
    if (!folder.empty() && parent == nullptr)
        return;
    if (code != 0) {
        m_status->setText(QString::fromStdString(TrovApp::CommandErrorText(code)));
        emit folderListed(false, code);
        return;
    }
    static const QFileIconProvider icons;
    if (parent != nullptr) {
        // Removes the items of an earlier listing of this folder and their map entries, so
        // re-listing does not duplicate children.
        for (QTreeWidgetItem* old : parent->takeChildren()) {
            m_items.remove(old->data(0, kPathRole).toString());
            delete old;  // not listed yet, so it holds no items of its own
        }
        parent->setData(0, kLoadedRole, true);
    }
    for (const TrovApp::FileListEntry& e : entries) {
        if (!Shown(e))
            continue;
        // A top-level entry is named by itself, and others by their parent's path: folder "Docs"
        // with entry "Sub" gives "Docs\\Sub", the form that NormalizeFolder produces.
        const std::string path = folder.empty() ? e.name : folder + "\\" + e.name;
        auto* item = new QTreeWidgetItem({QString::fromStdString(e.name)});
        item->setIcon(0, icons.icon(QFileIconProvider::Folder));
        item->setData(0, kPathRole, QString::fromStdString(path));
        item->setData(0, kLoadedRole, false);
        item->setChildIndicatorPolicy(HasSubfolders(e)
                                          ? QTreeWidgetItem::ShowIndicator
                                          : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        if (parent != nullptr)
            parent->addChild(item);
        else
            m_tree->addTopLevelItem(item);
        m_items.insert(QString::fromStdString(path), item);
    }
    if (parent != nullptr)
        parent->sortChildren(0, Qt::AscendingOrder);
    else
        m_tree->sortItems(0, Qt::AscendingOrder);
    emit folderListed(true, 0);
}

void CCopyToFolderDialog::UpdateOk() {
    m_buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(m_member->currentIndex() >= 0 && !TargetFolder().empty());
}

}  // namespace TrovGui
