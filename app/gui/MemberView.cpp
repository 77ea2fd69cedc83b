// A member's drive in a view: listing on the view's worker, the entries' model, history.
#include "app/gui/MemberView.h"
#include "app/gui/GuiText.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandHelpers.h"
#include "app/fileops/FileOpeMgr.h"
#include "app/session/Session.h"
#include "app/session/SessionWorker.h"
#include "core/command/GetFileListCommand.h"
#include "util/context/ThreadContext.h"
#include "util/fs/FileTimes.h"
#include "util/misc/Misc.h"

namespace TrovGui {

namespace {

enum Column { kName, kSize, kModified, kType, kColumns };
constexpr int kSortRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kOldNameRole = Qt::UserRole + 2;
constexpr uint32_t kTextNewFolder = 10962;
constexpr uint32_t kTextConfirmDelete = 10963;
constexpr uint32_t kTextDelete = 10159;
constexpr uint32_t kTextBadName = 10093;

// A member's FILETIME of its local time, as shown here.
QString ShownTime(uint64_t fileTime) {
    if (fileTime == 0)
        return QString();
    int64_t seconds = 0;
    uint32_t ns = 0;
    TrovUtil::Fs::FileTimeToTimespec(TrovUtil::CMisc::UINT64ToFileTime(fileTime), seconds, ns);
    // The member's wall-clock time: shown as it is, without converting zones.
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC),
                              QLocale::ShortFormat);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "\\" + name;
}

std::string Parent(const std::string& folder) {
    const size_t cut = folder.find_last_of('\\');
    return cut == std::string::npos ? std::string() : folder.substr(0, cut);
}

}  // namespace

CMemberView::CMemberView(TrovApp::CSession& session, const QString& memberName, std::string ip,
                         QWidget* parent)
    : QWidget(parent), m_session(session), m_strIp(std::move(ip)), m_memberName(memberName) {
    setObjectName("memberView");
    setWindowTitle(memberName);
    m_worker = std::make_unique<TrovApp::CSessionWorker>(
        session.Run([] { return TrovUtil::CurrentThreadContext(); }));

    auto* bar = new QHBoxLayout;
    auto button = [&](QStyle::StandardPixmap icon, const char* name) {
        auto* b = new QToolButton;
        b->setIcon(style()->standardIcon(icon));
        b->setObjectName(name);
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    m_backButton = button(QStyle::SP_ArrowBack, "back");
    m_forwardButton = button(QStyle::SP_ArrowForward, "forward");
    m_upButton = button(QStyle::SP_ArrowUp, "up");
    m_path = new QLineEdit;
    m_path->setReadOnly(true);
    m_path->setObjectName("path");
    bar->addWidget(m_path, 1);

    m_model = new QStandardItemModel(0, kColumns, this);
    m_model->setHorizontalHeaderLabels({tr("Name"), tr("Size"), tr("Modified"), tr("Type")});
    m_model->setSortRole(kSortRole);
    m_list = new QTreeView;
    m_list->setObjectName("entries");
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(kName, Qt::AscendingOrder);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);  // F2 starts an edit
    m_list->header()->setSectionResizeMode(kName, QHeaderView::Stretch);
    m_list->header()->setStretchLastSection(false);
    m_status = new QLabel;
    m_status->setObjectName("status");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(bar);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_status);

    connect(m_backButton, &QToolButton::clicked, this, &CMemberView::Back);
    connect(m_forwardButton, &QToolButton::clicked, this, &CMemberView::Forward);
    connect(m_upButton, &QToolButton::clicked, this, &CMemberView::Up);
    connect(m_list, &QTreeView::activated, this, &CMemberView::OpenIndex);
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (!m_bRenaming || item->column() != kName)
            return;
        m_bRenaming = false;
        const QString before = item->data(kOldNameRole).toString();
        if (item->text() != before)
            Rename(before, item->text());
    });
    BuildActions();
    UpdateButtons();
}

void CMemberView::BuildActions() {
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto add = [this](const QString& text, const char* name, QKeySequence key,
                      std::function<void()> fn) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, std::move(fn));
        m_list->addAction(a);
        return a;
    };
    add(tr("Refresh"), "refresh", QKeySequence::Refresh, [this] { Refresh(); });
    add(UiText(kTextNewFolder), "newFolder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N),
        [this] { NewFolder(); });
    add(tr("Rename"), "rename", QKeySequence(Qt::Key_F2), [this] {
        const QModelIndex current = m_list->currentIndex();
        if (!current.isValid())
            return;
        QStandardItem* item = m_model->item(current.row(), kName);
        item->setData(item->text(), kOldNameRole);
        m_bRenaming = true;
        m_list->edit(item->index());
    });
    add(tr("Delete"), "delete", QKeySequence::Delete, [this] { DeleteSelection(); });
    add(tr("Copy"), "copy", QKeySequence::Copy, [this] { CopySelection(false); });
    add(tr("Cut"), "cut", QKeySequence::Cut, [this] { CopySelection(true); });
    add(tr("Paste"), "paste", QKeySequence::Paste, [this] { Paste(); });
    add(tr("Back"), "backKey", QKeySequence::Back, [this] { Back(); });
    add(tr("Forward"), "forwardKey", QKeySequence::Forward, [this] { Forward(); });
}

std::string CMemberView::PathOf(const QString& name) const {
    return Join(m_strFolder, name.toStdString());
}

QStringList CMemberView::SelectedNames() const {
    QStringList names;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows(kName))
        names << m_model->data(i, Qt::DisplayRole).toString();
    return names;
}

void CMemberView::ShowError(const QString& caption, uint8_t code) {
    QMessageBox box(QMessageBox::Warning, caption,
                    QString::fromStdString(TrovApp::CommandErrorText(code)), QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setObjectName("Ok");
    box.exec();
}

void CMemberView::RunCommand(const QString& what,
                             std::function<uint8_t(const TrovApp::HelperOptions&)> cmd) {
    TrovApp::HelperOptions opt;
    opt.cancel = &m_cancel;
    opt.port = m_session.Settings().port;
    auto code = std::make_shared<uint8_t>(0);
    m_worker->Post(
        what.toStdString(), [cmd, opt, code] { *code = cmd(opt); },
        [this, what, code](bool cancelled) {
            if (cancelled)
                return;
            const uint8_t result = *code;
            QMetaObject::invokeMethod(
                this,
                [this, what, result] {
                    if (result != 0)
                        ShowError(what, result);
                    emit commandEnded(result == 0, result);
                    Refresh();
                },
                Qt::QueuedConnection);
        });
}

void CMemberView::NewFolder() {
    if (m_strFolder.empty())
        return;  // the top of a drive holds boxes: they are made from the boxes bar
    const std::string path = PathOf(UiText(kTextNewFolder));
    const std::string ip = m_strIp;
    RunCommand(UiText(kTextNewFolder), [ip, path](const TrovApp::HelperOptions& opt) {
        std::string chosen;
        return TrovApp::RunCreateFile(ip, true, false, 2, 0, path, chosen, opt);
    });
}

void CMemberView::Rename(const QString& oldName, const QString& newName) {
    static const QString kRefused = QStringLiteral("\\/:*?\"<>|");
    const QString name = newName.trimmed();
    bool bad = name.isEmpty() || name == "." || name == "..";
    for (QChar c : kRefused)
        bad = bad || name.contains(c);
    if (bad) {
        QString chars;
        for (QChar c : kRefused)
            chars += (chars.isEmpty() ? "" : " ") + QString(c);
        QMessageBox box(QMessageBox::Warning, tr("Rename"), UiText(kTextBadName) + " " + chars,
                        QMessageBox::Ok, this);
        box.button(QMessageBox::Ok)->setObjectName("Ok");
        box.exec();
        emit commandEnded(false, 3);
        Refresh();  // the old name shows again
        return;
    }
    const std::string ip = m_strIp, path = PathOf(oldName), to = name.toStdString();
    RunCommand(tr("Rename"), [ip, path, to](const TrovApp::HelperOptions& opt) {
        return TrovApp::RunRenameFile(ip, path, to, opt);
    });
}

void CMemberView::DeleteSelection() {
    const QStringList names = SelectedNames();
    TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    if (names.isEmpty() || m_strFolder.empty() || jobs == nullptr)
        return;
    QString text = UiText(kTextConfirmDelete);
    text.replace("%u", QString::number(names.size())).replace("%s", m_memberName);
    QMessageBox box(QMessageBox::Warning, UiText(kTextDelete), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setObjectName("Yes");
    box.button(QMessageBox::No)->setObjectName("No");
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    std::vector<std::string> paths;
    for (const QString& n : names)
        paths.push_back(PathOf(n));
    jobs->StartDelete(m_strIp, paths, m_memberName.toStdString());
}

void CMemberView::CopySelection(bool cut) {
    const QStringList names = SelectedNames();
    if (names.isEmpty() || m_strFolder.empty())
        return;
    QStringList lines{QString::fromStdString(m_strIp), cut ? "cut" : "copy"};
    for (const QString& n : names)
        lines << QString::fromStdString(PathOf(n));
    auto* data = new QMimeData;
    data->setData(kItemsMime, lines.join('\n').toUtf8());
    QApplication::clipboard()->setMimeData(data);
}

void CMemberView::Paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    if (data == nullptr || !data->hasFormat(kItemsMime) || m_strFolder.empty() || jobs == nullptr)
        return;
    const QStringList lines = QString::fromUtf8(data->data(kItemsMime)).split('\n');
    if (lines.size() < 3)
        return;
    TrovApp::CopyRequest request;
    request.sourceIp = lines[0].toStdString();
    request.move = lines[1] == "cut";
    for (int i = 2; i < lines.size(); ++i)
        request.sources.push_back(lines[i].toStdString());
    request.destIp = m_strIp;
    request.destination = m_strFolder;
    request.displayName = m_memberName.toStdString();
    jobs->CopyItems(std::move(request));
    if (lines[1] == "cut")
        QApplication::clipboard()->clear();  // a moved item is not pasted twice
}

CMemberView::~CMemberView() {
    m_cancel = 1;  // a listing under way ends at once
    m_worker->Stop();
}

void CMemberView::Navigate(const std::string& folder) {
    if (m_bStarted && folder != m_strFolder) {
        m_back.push_back(m_strFolder);
        m_forward.clear();
    }
    m_bStarted = true;
    List(folder);
}

void CMemberView::Back() {
    if (m_back.empty())
        return;
    m_forward.push_back(m_strFolder);
    const std::string folder = m_back.back();
    m_back.pop_back();
    List(folder);
}

void CMemberView::Forward() {
    if (m_forward.empty())
        return;
    m_back.push_back(m_strFolder);
    const std::string folder = m_forward.back();
    m_forward.pop_back();
    List(folder);
}

void CMemberView::Up() {
    if (!m_strFolder.empty())
        Navigate(Parent(m_strFolder));
}

void CMemberView::Refresh() {
    List(m_strFolder);
}

void CMemberView::OpenIndex(const QModelIndex& index) {
    const QModelIndex name = index.sibling(index.row(), kName);
    if (m_model->data(name, kFolderRole).toBool())
        Navigate(Join(m_strFolder, m_model->data(name, Qt::DisplayRole).toString().toStdString()));
}

void CMemberView::List(const std::string& folder) {
    m_strFolder = folder;
    // Shown with "/" between names, as paths are on this system.
    m_path->setText("/" + QString::fromStdString(folder).replace('\\', '/'));
    UpdateButtons();
    setCursor(Qt::BusyCursor);
    const uint64_t request = ++m_nRequest;
    const std::string ip = m_strIp;
    // The top of a drive shows its boxes (another member sees the open ones only: the member
    // applies its box rule).
    const uint8_t mode = folder.empty() ? TrovCore::CGetFileListCommand::MODE_ALL_BOXES
                                        : TrovCore::CGetFileListCommand::MODE_FOLDER;
    TrovApp::HelperOptions opt;
    opt.cancel = &m_cancel;
    opt.port = m_session.Settings().port;
    auto text = std::make_shared<std::string>();
    auto code = std::make_shared<uint8_t>(0);
    m_worker->Post(
        "list " + folder,
        [ip, folder, mode, opt, text, code] {
            *code = TrovApp::RunGetFileList(ip, mode, folder, *text, opt);
        },
        [this, request, folder, text, code](bool cancelled) {
            if (cancelled)
                return;
            std::vector<TrovApp::FileListEntry> entries;
            uint8_t result = *code;
            if (result == 0 && !TrovApp::ParseFileListText(*text, entries))
                result = 1;
            // Back on the GUI thread; dropped when the view is gone or a newer listing runs.
            QMetaObject::invokeMethod(
                this,
                [this, request, folder, result, entries = std::move(entries)] {
                    if (request == m_nRequest)
                        ShowListing(folder, result, entries);
                },
                Qt::QueuedConnection);
        });
}

void CMemberView::ShowListing(const std::string& folder, uint8_t code,
                              const std::vector<TrovApp::FileListEntry>& entries) {
    unsetCursor();
    m_model->removeRows(0, m_model->rowCount());
    if (code != 0) {
        m_status->setText(QString::fromStdString(TrovApp::CommandErrorText(code)));
        emit listed(false, code);
        return;
    }
    static const QFileIconProvider icons;
    static const QMimeDatabase mimes;
    m_list->setSortingEnabled(false);
    int shown = 0;
    for (const TrovApp::FileListEntry& e : entries) {
        // Hidden entries (dot files, the hidden attribute) stay out of sight, as in a file
        // manager.
        if (e.hidden || (!e.name.empty() && e.name[0] == '.'))
            continue;
        ++shown;
        const QString name = QString::fromStdString(e.name);
        auto* nameItem = new QStandardItem(name);
        nameItem->setEditable(!m_strFolder.empty());
        nameItem->setData(e.folder, kFolderRole);
        nameItem->setData((e.folder ? "0" : "1") + name.toLower(), kSortRole);
        QString type;
        if (e.folder) {
            nameItem->setIcon(icons.icon(QFileIconProvider::Folder));
            type = tr("Folder");
        } else {
            const QMimeType mime = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
            nameItem->setIcon(
                QIcon::fromTheme(mime.iconName(), icons.icon(QFileIconProvider::File)));
            type = mime.comment();
        }
        auto* sizeItem = new QStandardItem(
            e.folder ? QString() : QLocale().formattedDataSize(static_cast<qint64>(e.size)));
        sizeItem->setData(static_cast<qulonglong>(e.folder ? 0 : e.size), kSortRole);
        sizeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* timeItem = new QStandardItem(ShownTime(e.utime));
        timeItem->setData(static_cast<qulonglong>(e.utime), kSortRole);
        auto* typeItem = new QStandardItem(type);
        for (QStandardItem* other : {sizeItem, timeItem, typeItem})
            other->setEditable(false);
        typeItem->setData(type, kSortRole);
        m_model->appendRow({nameItem, sizeItem, timeItem, typeItem});
    }
    m_list->setSortingEnabled(true);
    for (int c = kSize; c < kColumns; ++c)
        m_list->resizeColumnToContents(c);
    m_status->setText(tr("%n item(s)", nullptr, shown));
    (void)folder;
    emit listed(true, 0);
}

void CMemberView::UpdateButtons() {
    m_backButton->setEnabled(!m_back.empty());
    m_forwardButton->setEnabled(!m_forward.empty());
    m_upButton->setEnabled(!m_strFolder.empty());
}

}  // namespace TrovGui
