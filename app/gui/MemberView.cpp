// A member's drive in a view: its widgets and actions, listing and searching on the view's
// worker, the entries' model, the history and the selection summary.
#include "app/gui/MemberView.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandHelpers.h"
#include "app/fileops/FileOpeMgr.h"
#include "app/fileops/FileOpePaths.h"
#include "app/gui/EntryModel.h"
#include "app/gui/FileNameEdit.h"
#include "app/gui/GuiText.h"
#include "app/gui/MemberViewParts.h"
#include "app/gui/ViewList.h"
#include "app/session/Session.h"
#include "app/session/SessionWorker.h"
#include "core/command/GetFileListCommand.h"
#include "core/protocol/Codes.h"
#include "core/store/MemberManager.h"
#include "util/context/ThreadContext.h"

namespace TrovGui {

using namespace ViewParts;

namespace {
constexpr int kNameRoom = 180;  // pixels the names keep before other columns narrow
constexpr int kNarrowest = 70;
constexpr uint32_t kTextWaiting = 11100;       // "Waiting for %s to answer..."
constexpr uint32_t kTextNotAnswering = 11101;  // "%s is not answering. ..."
constexpr uint32_t kTextRetry = 11103;
constexpr uint32_t kTextNoOpenBoxes = 10212;
bool g_bShowHidden = false;  // View > Show Hidden Items, for every view
}  // namespace

void CMemberView::SetShowHidden(bool show) {
    g_bShowHidden = show;
}

bool CMemberView::ShowHidden() {
    return g_bShowHidden;
}

CMemberView::CMemberView(TrovApp::CSession& session, const QString& memberName, std::string ip,
                         QWidget* parent)
    : QWidget(parent), m_session(session), m_strIp(std::move(ip)), m_memberName(memberName) {
    setObjectName("memberView");
    setWindowTitle(memberName);
    m_worker = std::make_unique<TrovApp::CSessionWorker>(
        session.Run([] { return TrovUtil::CurrentThreadContext(); }));
    openFile = [this](const QString& path, bool openWith) {
        OpenWithDesktop(this, path, openWith);
    };

    auto* bar = new QHBoxLayout;
    auto button = [&](QStyle::StandardPixmap icon, const char* name, uint32_t tip) {
        auto* b = new QToolButton;
        b->setIcon(style()->standardIcon(icon));
        b->setObjectName(name);
        b->setToolTip(UiText(tip));
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    m_backButton = button(QStyle::SP_ArrowBack, "back", kCmdBack);
    m_forwardButton = button(QStyle::SP_ArrowForward, "forward", kCmdForward);
    m_upButton = button(QStyle::SP_ArrowUp, "up", kCmdUp);
    m_path = new QLineEdit;
    m_path->setReadOnly(true);
    m_path->setObjectName("path");
    bar->addWidget(m_path, 3);
    m_search = new QLineEdit;
    m_search->setObjectName("search");
    m_search->setPlaceholderText(UiText(kTextSearchHint));
    m_search->setClearButtonEnabled(true);
    bar->addWidget(m_search, 1);

    m_model = new CEntryModel(this);
    m_list = new CViewList;
    m_list->folderRole = CEntryModel::kFolderRole;
    m_list->setObjectName("entries");
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(CEntryModel::kName, Qt::AscendingOrder);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);  // F2 starts an edit
    m_list->setItemDelegateForColumn(
        CEntryModel::kName,
        new CFileNameDelegate([this](const QModelIndex&) { return NameRoom(); }, m_list));
    m_list->header()->setSectionResizeMode(CEntryModel::kName, QHeaderView::Stretch);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setResizeContentsPrecision(200);
    m_list->setColumnHidden(CEntryModel::kLocation, true);
    // The list's area, not the view, decides the columns: the boxes bar beside it and the
    // view's own frame change its width too, and only its resize comes after theirs.
    m_list->viewport()->installEventFilter(this);
    m_list->makeDragData = [this]() -> QMimeData* { return SelectionData(false); };
    m_list->canDrop = [this](const QMimeData* d, const QString& t) { return CanDrop(d, t); };
    m_list->drop = [this](const QMimeData* d, const QString& t, bool move) { Drop(d, t, move); };
    m_status = new QLabel;
    m_status->setObjectName("status");
    // The page that stands in the list's place: no open boxes, not answering, an error.
    m_statePage = new QWidget;
    m_statePage->setObjectName("statePage");
    m_statePage->setAutoFillBackground(true);
    QPalette grey = m_statePage->palette();
    grey.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    m_statePage->setPalette(grey);
    m_stateText = new QLabel;
    m_stateText->setObjectName("stateText");
    m_stateText->setTextFormat(Qt::PlainText);  // member names come from other members
    m_stateText->setWordWrap(true);
    m_stateText->setAlignment(Qt::AlignCenter);
    m_retry = new QPushButton(UiText(kTextRetry));
    m_retry->setObjectName("retry");
    auto* stateLayout = new QVBoxLayout(m_statePage);
    stateLayout->addStretch(1);
    stateLayout->addWidget(m_stateText);
    stateLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    stateLayout->addStretch(2);
    m_pages = new QStackedWidget;
    m_pages->addWidget(m_list);
    m_pages->addWidget(m_statePage);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(bar);
    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_pages);
    layout->addWidget(m_splitter, 1);
    layout->addWidget(m_status);

    connect(m_backButton, &QToolButton::clicked, this, &CMemberView::Back);
    connect(m_forwardButton, &QToolButton::clicked, this, &CMemberView::Forward);
    connect(m_upButton, &QToolButton::clicked, this, &CMemberView::Up);
    connect(m_retry, &QPushButton::clicked, this, &CMemberView::Retry);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { Search(m_search->text()); });
    connect(m_list, &QTreeView::activated, this, &CMemberView::OpenIndex);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMemberView::UpdateSummary);
    connect(m_model, &CEntryModel::renameRequested, this, &CMemberView::Rename);
    BuildActions();
    UpdateButtons();
}

CMemberView::~CMemberView() {
    m_cancel = 1;  // a command under way ends at once
    if (m_listCancel)
        *m_listCancel = 1;
    m_worker->Stop();
}

void CMemberView::BuildActions() {
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Actions go into the list's context menu; keys-only ones onto the view itself (an
    // invisible action would be a disabled one).
    QWidget* owner = m_list;
    auto add = [this, &owner](uint32_t text, const char* name, QKeySequence key,
                              std::function<void()> fn) {
        auto* a = new QAction(UiText(text), this);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, std::move(fn));
        owner->addAction(a);
        m_actions[name] = a;
        return a;
    };
    auto separator = [this] {
        auto* s = new QAction(this);
        s->setSeparator(true);
        m_list->addAction(s);
    };
    add(kCmdOpen, "open", QKeySequence(Qt::Key_Return), [this] { OpenSelected(false); });
    add(kCmdOpenWith, "openWith", {}, [this] { OpenSelected(true); });
    separator();
    add(kCmdCut, "cut", QKeySequence::Cut, [this] { CopySelection(true); });
    add(kCmdCopy, "copy", QKeySequence::Copy, [this] { CopySelection(false); });
    add(kCmdPaste, "paste", QKeySequence::Paste, [this] { Paste(); });
    add(kCmdCopyTo, "copyTo", {}, [this] { CopyToFolder(false); });
    add(kCmdMoveTo, "moveTo", {}, [this] { CopyToFolder(true); });
    separator();
    add(kCmdNewFolder, "newFolder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N),
        [this] { NewFolder(); });
    add(kCmdShortcut, "shortcut", {}, [this] { CreateShortcut(); });
    add(kCmdRename, "rename", QKeySequence(Qt::Key_F2), [this] {
        const QModelIndex current = m_list->currentIndex();
        if (current.isValid())
            m_list->edit(current.sibling(current.row(), CEntryModel::kName));
    });
    add(kCmdDelete, "delete", QKeySequence::Delete, [this] { DeleteSelection(); });
    separator();
    add(kCmdSelectAll, "selectAll", QKeySequence::SelectAll, [this] { m_list->selectAll(); });
    add(kCmdInvert, "invertSelection", {}, [this] {
        QItemSelection all(m_model->index(0, 0),
                           m_model->index(m_model->rowCount() - 1, CEntryModel::kColumns - 1));
        m_list->selectionModel()->select(all, QItemSelectionModel::Toggle);
    });
    add(kCmdSearch, "find", QKeySequence::Find, [this] {
        m_search->setFocus();
        m_search->selectAll();
    });
    add(kCmdRefresh, "refresh", QKeySequence::Refresh, [this] { Refresh(); });
    add(kCmdProperties, "properties", QKeySequence(Qt::ALT | Qt::Key_Return),
        [this] { ShowProperties(); });
    if (IsThisPc())
        add(kCmdDiskInfo, "diskInfo", {}, [this] { ShowDiskInformation(); });
    owner = this;
    add(kCmdBack, "backKey", QKeySequence::Back, [this] { Back(); });
    add(kCmdForward, "forwardKey", QKeySequence::Forward, [this] { Forward(); });
    add(kCmdUp, "upKey", QKeySequence(Qt::ALT | Qt::Key_Up), [this] { Up(); });
}

void CMemberView::SetSideBar(QWidget* bar) {
    m_splitter->insertWidget(0, bar);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({140, 600});
}

bool CMemberView::IsThisPc() const {
    return m_strIp == "127.0.0.1" || m_strIp == m_session.LoopbackAddress() ||
           m_strIp == m_session.MemberAddress();
}

std::string CMemberView::ThisPcIp() const {
    const TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    return jobs != nullptr ? jobs->Env().loopbackIp : std::string("127.0.0.1");
}

std::string CMemberView::PathOf(const QString& name) const {
    return JoinWire(m_place.folder, name.toStdString());
}

std::string CMemberView::PathOfRow(int row) const {
    return m_model->RowAt(row).path;
}

QStringList CMemberView::SelectedNames() const {
    QStringList names;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows(CEntryModel::kName))
        names << m_model->data(i, Qt::DisplayRole).toString();
    return names;
}

// The characters the member's path leaves for a name in the folder shown: its drive root
// (this PC's, or the one the member publishes), the folder and a separator come first.
int CMemberView::NameRoom() const {
    std::string root;
    if (IsThisPc()) {
        if (const TrovApp::CFileOpeMgr* jobs = m_session.FileOperations())
            root = m_session.Run([&] { return jobs->Env().driveRoot(); });
    } else {
        std::vector<TrovCore::CMember> members;
        m_session.Run([&] { return TrovCore::CMemberManager::Instance().GetAllMembers(members); });
        for (const TrovCore::CMember& m : members) {
            if (m.GetIP() == m_strIp)
                root = m.GetTrovDrivePath();
        }
    }
    const auto units = [](const std::string& s) {
        return static_cast<int>(QString::fromStdString(s).size());
    };
    return CFileNameEdit::kMaxPath - units(root) - units(m_place.folder) - 1;
}

void CMemberView::Navigate(const std::string& folder) {
    Show(ViewPlace{folder, false, {}}, true);
}

void CMemberView::Search(const QString& query) {
    const std::string folder = Here().folder;
    if (query.trimmed().isEmpty() || folder.empty())
        return;
    Show(ViewPlace{folder, true, query.trimmed().toStdString()}, true);
}

bool CMemberView::BackToCurrentEntry() const {
    // A visit that has not been listed yet (or failed) is not in the history: Back returns
    // to the place the history stands at.
    return m_state != State::Shown && m_bPendingRemember && !m_history.Entries().empty() &&
           !(m_history.Entries()[m_history.Position()] == m_pending);
}

void CMemberView::Back() {
    if (BackToCurrentEntry()) {
        Show(m_history.Entries()[m_history.Position()], false);
        return;
    }
    ViewPlace place;
    if (m_history.Back(place))
        Show(place, false);
}

void CMemberView::Forward() {
    ViewPlace place;
    if (m_history.Forward(place))
        Show(place, false);
}

void CMemberView::Up() {
    const std::string folder = Here().folder;
    if (!folder.empty())
        Navigate(ParentWire(folder));
}

void CMemberView::Refresh() {
    if (m_state == State::Shown)
        Show(m_place, false);
    else
        Retry();
}

void CMemberView::Retry() {
    if (m_state != State::Shown)
        Show(m_pending, m_bPendingRemember);
}

void CMemberView::OpenIndex(const QModelIndex& index) {
    const std::string path = PathOfRow(index.row());
    if (m_model->RowAt(index.row()).entry.folder)
        Navigate(path);
    else
        OpenPath(path, false);
}

// Lists the place's folder (or runs its search) on the worker; the newest request wins, and
// the one it replaces is stopped.
void CMemberView::Show(const ViewPlace& place, bool remember) {
    if (m_listCancel)
        *m_listCancel = 1;
    auto cancel = std::make_shared<Socket::CancelFlag>(0);
    m_listCancel = cancel;
    m_path->setText(ShownPath(place.folder));
    if (place.search)
        m_search->setText(QString::fromStdString(place.query));
    EnterWaiting(place);
    m_pending = place;
    m_bPendingRemember = remember;
    UpdateButtons();
    const uint64_t request = ++m_nRequest;
    const std::string ip = m_strIp;
    // The top of a drive shows its boxes (another member sees the open ones only: the member
    // applies its box rule).
    const uint8_t mode = place.folder.empty() ? TrovCore::CGetFileListCommand::MODE_ALL_BOXES
                                              : TrovCore::CGetFileListCommand::MODE_FOLDER;
    // Fetched, read and put in order on the worker: the GUI thread only swaps the rows in.
    auto rows = std::make_shared<CEntryModel::Prepared>();
    const int column = m_model->SortColumn();
    const Qt::SortOrder order = m_model->SortOrder();
    const bool showHidden = g_bShowHidden;
    Post((place.search ? "search " : "list ") + place.folder,
         [ip, place, mode, rows, column, order, showHidden](const TrovApp::HelperOptions& opt) {
             std::string text;
             const uint8_t code =
                 place.search ? TrovApp::RunSearchFile(ip, place.folder, place.query, text, opt)
                              : TrovApp::RunGetFileList(ip, mode, place.folder, text, opt);
             if (code != 0)
                 return code;
             std::vector<TrovApp::FileListEntry> entries;
             const bool read = place.search ? TrovApp::ParseSearchResultText(text, entries)
                                            : TrovApp::ParseFileListText(text, entries);
             std::string().swap(text);
             if (read)
                 *rows = CEntryModel::PrepareListing(std::move(entries), place.folder,
                                                     place.search, showHidden, column, order);
             return static_cast<uint8_t>(read ? 0 : TrovCore::GENERAL_ERROR);
         },
         [this, request, place, remember, rows](uint8_t code) {
             if (request == m_nRequest)  // else a newer listing runs
                 ShowListing(place, remember, code, std::move(*rows));
         },
         cancel);
}

// At once: the busy cursor and whom the view waits for; the list of another place is emptied
// and greyed (a refresh of the place shown keeps its list until the new one arrives).
void CMemberView::EnterWaiting(const ViewPlace& place) {
    const bool samePlace = m_state == State::Shown && place == m_place && m_model->rowCount() > 0;
    m_state = State::Waiting;
    setCursor(Qt::BusyCursor);
    m_status->setText(place.search ? UiText(kTextSearching)
                                   : UiText(kTextWaiting).replace("%s", m_memberName));
    if (samePlace)
        return;
    m_pages->setCurrentWidget(m_list);
    m_model->SetEntries({}, {}, false);
    m_list->setEnabled(false);
    UpdateSummary();
}

void CMemberView::EnterFailed(uint8_t code) {
    m_state = State::Failed;
    unsetCursor();
    m_model->SetEntries({}, {}, false);
    const QString text = code == TrovCore::COMMUNICATION_ERROR
                             ? UiText(kTextNotAnswering).replace("%s", m_memberName)
                             : QString::fromStdString(TrovApp::CommandErrorText(code));
    ShowStatePage(text, true);
    m_status->clear();  // the page says it
    UpdateButtons();
    UpdateSummary();
}

void CMemberView::ShowStatePage(const QString& text, bool retry) {
    m_stateText->setText(text);
    m_retry->setVisible(retry);
    m_pages->setCurrentWidget(m_statePage);
}

void CMemberView::ShowListing(const ViewPlace& place, bool remember, uint8_t code,
                              CEntryModel::Prepared rows) {
    if (code != 0) {
        // Not the old list under the new path: the page says what happened, with Retry.
        EnterFailed(code);
        emit listed(false, code);
        return;
    }
    unsetCursor();
    m_state = State::Shown;
    m_list->setEnabled(true);
    m_place = place;
    m_history.Record(place, remember);
    if (!place.search)
        m_search->clear();
    m_list->setColumnHidden(CEntryModel::kLocation, !place.search);
    // Hidden entries (dot files, the hidden attribute) stay out of sight, as in a file
    // manager (left out on the worker unless View > Show Hidden Items asks for them).
    // Names are edited in folders, and at this PC's top, where a folder is a box.
    const bool editable = !place.search && (!place.folder.empty() || IsThisPc());
    // Another member without an open box has nothing to show: the grey page says so.
    const bool noBoxes =
        place.folder.empty() && !place.search && !IsThisPc() && rows.rows.empty();
    m_model->SetPrepared(std::move(rows), editable);
    if (noBoxes)
        ShowStatePage(UiText(kTextNoOpenBoxes), false);
    else
        m_pages->setCurrentWidget(m_list);
    m_list->setEnabled(!noBoxes);
    // Column widths from the header and a first page of rows (measuring every row of a big
    // folder would take longer than filling it).
    FitColumns();
    UpdateButtons();
    UpdateSummary();
    emit listed(true, 0);
}

// The other columns as wide as their texts, but never so wide that the names lose their room:
// the location, the type and then the time give way.
void CMemberView::FitColumns() {
    QHeaderView* header = m_list->header();
    int others = 0;
    for (int c = CEntryModel::kSize; c < CEntryModel::kColumns; ++c) {
        m_list->resizeColumnToContents(c);
        if (!m_list->isColumnHidden(c))
            others += header->sectionSize(c);
    }
    const int room = m_list->viewport()->width() - kNameRoom;
    for (int c : {CEntryModel::kLocation, CEntryModel::kType, CEntryModel::kModified}) {
        if (others <= room || m_list->isColumnHidden(c))
            continue;
        const int width = header->sectionSize(c);
        const int narrower = std::max(kNarrowest, width - (others - room));
        header->resizeSection(c, narrower);
        others -= width - narrower;
    }
}

bool CMemberView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        FitColumns();
    return QWidget::eventFilter(watched, event);
}

void CMemberView::UpdateButtons() {
    m_backButton->setEnabled(m_history.CanGoBack() || BackToCurrentEntry());
    m_forwardButton->setEnabled(m_history.CanGoForward());
    m_upButton->setEnabled(!Here().folder.empty());
    m_search->setEnabled(!Here().folder.empty());
}

// The status line: the number of entries, or what is selected (one entry: its kind, time and
// size; several: their number, time span and the size of the files).
void CMemberView::UpdateSummary() {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows(CEntryModel::kName);
    const bool listed = m_state == State::Shown;  // nothing acts on a place not shown
    const bool any = !rows.isEmpty() && listed;
    const bool top = m_place.folder.empty() || !listed;
    for (const char* name : {"open", "delete", "rename", "properties"})
        m_actions[name]->setEnabled(any);
    for (const char* name : {"cut", "copy", "copyTo", "moveTo", "shortcut"})
        m_actions[name]->setEnabled(any && !top);
    m_actions["rename"]->setEnabled(any && !top && !m_place.search);
    m_actions["delete"]->setEnabled(any && (!top || IsThisPc()));
    m_actions["openWith"]->setEnabled(rows.size() == 1 &&
                                      !m_model->RowAt(rows[0].row()).entry.folder);
    m_actions["newFolder"]->setEnabled(!top && !m_place.search);
    m_actions["paste"]->setEnabled(!top && !m_place.search);
    if (listed)  // else the status line tells what the view waits for, or what failed
        m_status->setText(SummaryText(*m_model, rows));
}

}  // namespace TrovGui
