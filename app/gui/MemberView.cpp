// A member's drive in a view: listing on the view's worker, the entries' model, history.
#include "app/gui/MemberView.h"

#include <QDateTime>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandHelpers.h"
#include "app/session/Session.h"
#include "app/session/SessionWorker.h"
#include "core/command/GetFileListCommand.h"
#include "util/context/ThreadContext.h"
#include "util/fs/FileTimes.h"

namespace TrovGui {

namespace {

enum Column { kName, kSize, kModified, kType, kColumns };
constexpr int kSortRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;

// A member's FILETIME of its local time, as shown here.
QString ShownTime(uint64_t fileTime) {
    if (fileTime == 0)
        return QString();
    int64_t seconds = 0;
    uint32_t ns = 0;
    TrovUtil::FILETIME ft{};
    ft.dwLowDateTime = static_cast<uint32_t>(fileTime);
    ft.dwHighDateTime = static_cast<uint32_t>(fileTime >> 32);
    TrovUtil::Fs::FileTimeToTimespec(ft, seconds, ns);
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
    : QWidget(parent), m_session(session), m_strIp(std::move(ip)) {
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
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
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
    UpdateButtons();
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
    for (const TrovApp::FileListEntry& e : entries) {
        const QString name = QString::fromStdString(e.name);
        auto* nameItem = new QStandardItem(name);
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
        typeItem->setData(type, kSortRole);
        m_model->appendRow({nameItem, sizeItem, timeItem, typeItem});
    }
    m_list->setSortingEnabled(true);
    for (int c = kSize; c < kColumns; ++c)
        m_list->resizeColumnToContents(c);
    m_status->setText(tr("%n item(s)", nullptr, static_cast<int>(entries.size())));
    (void)folder;
    emit listed(true, 0);
}

void CMemberView::UpdateButtons() {
    m_backButton->setEnabled(!m_back.empty());
    m_forwardButton->setEnabled(!m_forward.empty());
    m_upButton->setEnabled(!m_strFolder.empty());
}

}  // namespace TrovGui
