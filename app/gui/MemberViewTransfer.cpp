// The member view's data moves: the clipboard, drag and drop (the views' own format and
// file managers' URIs), another member's items fetched for another program, and opening files
// (this PC's in place, another member's downloaded to a temporary folder first).
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPointer>

#include <cstdlib>

#include "app/commands/CommandHelpers.h"
#include "app/fileops/FileOpeMgr.h"
#include "app/fileops/FileOpePaths.h"
#include "app/gui/EntryModel.h"
#include "app/gui/GuiText.h"
#include "app/gui/MemberView.h"
#include "app/gui/MemberViewParts.h"
#include "app/gui/ViewList.h"
#include "app/session/Session.h"
#include "util/config/HomeFolder.h"
#include "util/log/Logger.h"

namespace TrovGui {

using namespace ViewParts;

namespace {

std::string BaseName(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A new folder below the downloads folder, named by the time (UTC, to the millisecond) so
// that programs and users see where it came from; empty when it cannot be made.
std::string MakeStampedFolder() {
    const std::string base = CMemberView::DownloadFolder();
    if (base.empty())
        return std::string();
    std::string templ =
        base + "/" + QDateTime::currentDateTimeUtc().toString("yyyyMMddhhmmsszzz").toStdString() +
        "-XXXXXX";
    return mkdtemp(templ.data()) != nullptr ? templ : std::string();
}

}  // namespace

std::string CMemberView::DownloadFolder() {
    const std::string temp = TrovUtil::TempFolder();
    if (temp.empty())
        return std::string();
    const std::string folder = temp + "/downloads";
    QDir().mkpath(QString::fromStdString(folder));
    return folder;
}

std::string CMemberView::LocalPathOf(const std::string& wirePath) const {
    const TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    if (jobs == nullptr)
        return std::string();
    // The drive root is the session's: read in its context.
    return m_session.Run([&] { return TrovApp::MakeLocalAbsolute(jobs->Env(), wirePath); });
}

CItemsMimeData* CMemberView::SelectionData(bool cut) {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows(CEntryModel::kName);
    if (rows.isEmpty() || m_place.folder.empty())
        return nullptr;  // a drive's top holds boxes, which are not copied from here
    ItemsPayload payload{m_strIp, cut, {}};
    for (const QModelIndex& i : rows)
        payload.paths.push_back(PathOfRow(i.row()));
    if (IsThisPc()) {
        QStringList local;
        for (const std::string& p : payload.paths)
            local << QString::fromStdString(LocalPathOf(p));
        return new CItemsMimeData(payload, local);
    }
    return RemoteItemsData(payload, std::make_shared<FetchState>());
}

CItemsMimeData* CMemberView::RemoteItemsData(const ItemsPayload& payload,
                                             const std::shared_ptr<FetchState>& state) {
    QPointer<CMemberView> self(this);
    const std::vector<std::string> paths = payload.paths;
    return new CItemsMimeData(payload, {}, [self, paths, state] {
        return self ? self->FetchForOtherProgram(paths, state) : QStringList();
    });
}

void CMemberView::CopySelection(bool cut) {
    CItemsMimeData* data = SelectionData(cut);
    if (data == nullptr)
        return;
    const std::optional<ItemsPayload> payload = CItemsMimeData::Read(data, ThisPcIp());
    m_clipboardFetch.reset();
    m_clipboardData = nullptr;
    if (!IsThisPc() && payload) {
        // Another member's items: the clipboard is offered again once a fetch has arrived.
        m_clipboardFetch = std::make_shared<FetchState>();
        m_clipboardPayload = *payload;
        delete data;
        data = RemoteItemsData(m_clipboardPayload, m_clipboardFetch);
        m_clipboardData = data;
    }
    QApplication::clipboard()->setMimeData(data);
}

void CMemberView::Paste() {
    if (m_place.folder.empty() || m_place.search)
        return;
    const QMimeData* data = QApplication::clipboard()->mimeData();
    const std::optional<ItemsPayload> payload = CItemsMimeData::Read(data, ThisPcIp());
    TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    if (!payload || jobs == nullptr)
        return;
    TrovApp::CopyRequest request;
    request.sourceIp = payload->ip;
    request.sources = payload->paths;
    request.move = payload->cut;
    request.destIp = m_strIp;
    request.destination = m_place.folder;
    request.displayName = m_memberName.toStdString();
    jobs->CopyItems(std::move(request));
    if (payload->cut)
        QApplication::clipboard()->clear();  // a moved item is not pasted twice
}

bool CMemberView::CanDrop(const QMimeData* data, const QString& target) const {
    if (m_place.folder.empty() || m_place.search)
        return false;  // nothing is dropped among a drive's boxes or into search results
    const std::optional<ItemsPayload> payload = CItemsMimeData::Read(data, ThisPcIp());
    if (!payload)
        return false;
    const std::string dest = target.isEmpty() ? m_place.folder : PathOf(target);
    if (payload->ip != m_strIp)
        return true;
    for (const std::string& source : payload->paths) {
        // Onto itself or into itself: refused; into the folder it is in: nothing to do.
        if (dest == source || dest.rfind(source + "\\", 0) == 0 || ParentWire(source) == dest)
            return false;
    }
    return true;
}

void CMemberView::Drop(const QMimeData* data, const QString& target, bool move) {
    TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    if (!CanDrop(data, target) || jobs == nullptr)
        return;
    const std::optional<ItemsPayload> payload = CItemsMimeData::Read(data, ThisPcIp());
    TrovApp::CopyRequest request;
    request.sourceIp = payload->ip;
    request.sources = payload->paths;
    request.move = move;
    request.destIp = m_strIp;
    request.destination = target.isEmpty() ? m_place.folder : PathOf(target);
    request.displayName = m_memberName.toStdString();
    jobs->CopyItems(std::move(request));
}

// Another program asked for the items' files (a drop or paste there): they are copied into
// a fresh temporary folder by a job (its progress window shows it) while the window goes on;
// nothing waits here. Until they have arrived the answer is empty; then it is their paths.
QStringList CMemberView::FetchForOtherProgram(const std::vector<std::string>& paths,
                                              const std::shared_ptr<FetchState>& state) {
    if (state->done)
        return state->local;
    if (state->started)
        return {};
    state->started = true;
    TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    state->folder = MakeStampedFolder();
    if (jobs == nullptr || state->folder.empty()) {
        state->done = true;
        return {};
    }
    m_session.RegisterTempFile(state->folder);
    TrovApp::CopyRequest request;
    request.sourceIp = m_strIp;
    request.sources = paths;
    request.destIp = ThisPcIp();
    request.destination = state->folder;
    request.displayName = m_memberName.toStdString();
    state->job = jobs->StartCopy(std::move(request));
    if (state->job == 0) {
        state->done = true;
        return {};
    }
    for (const std::string& p : paths)  // the names the files will have
        state->local << QString::fromStdString(state->folder + "/" + BaseName(p));
    m_fetches[state->job] = state;
    return {};
}

void CMemberView::OpenSelected(bool openWith) {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows(CEntryModel::kName);
    if (rows.isEmpty())
        return;
    const QModelIndex last = rows.last();
    if (m_model->RowAt(last.row()).entry.folder && !openWith)
        Navigate(PathOfRow(last.row()));
    else
        OpenPath(PathOfRow(last.row()), openWith);
}

// A shortcut opens its target; a folder is shown; a file is opened where it is (this PC) or
// downloaded first.
void CMemberView::OpenPath(const std::string& path, bool openWith) {
    const std::string ip = m_strIp;
    if (QString::fromStdString(path).endsWith(".lnk", Qt::CaseInsensitive)) {
        auto target = std::make_shared<std::string>();
        Post(
            "link " + path,
            [ip, path, target](const TrovApp::HelperOptions& opt) {
                return TrovApp::RunGetLinkInfo(ip, path, *target, opt);
            },
            [this, target, openWith](uint8_t code) {
                // A shortcut to a shortcut is not followed (no loops).
                const bool chained =
                    QString::fromStdString(*target).endsWith(".lnk", Qt::CaseInsensitive);
                if (code != 0 || target->empty() || chained) {
                    ShowText(UiText(kTextCaptionOpen), UiText(kTextShortcutTarget));
                    return;
                }
                OpenPath(*target, openWith);
            });
        return;
    }
    auto kind = std::make_shared<uint8_t>(0);
    Post(
        "type " + path,
        [ip, path, kind](const TrovApp::HelperOptions& opt) {
            return TrovApp::RunGetFileType(ip, path, *kind, true, opt);
        },
        [this, path, kind, openWith](uint8_t code) {
            if (code != 0) {
                ShowError(UiText(kTextCaptionOpen), code);
                return;
            }
            if (*kind == 2 && !openWith) {
                Navigate(path);
                return;
            }
            if (IsThisPc()) {
                OpenLocal(LocalPathOf(path), openWith);
                return;
            }
            TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
            const std::string folder = MakeStampedFolder();
            if (jobs == nullptr || folder.empty())
                return;
            const std::string local = folder + "/" + BaseName(path);
            m_session.RegisterTempFile(folder);
            TrovApp::CopyRequest request;
            request.sourceIp = m_strIp;
            request.sources = {path};
            request.destIp = ThisPcIp();
            request.destination = local;
            request.targetIsPath = true;
            request.displayName = m_memberName.toStdString();
            const uint64_t id = jobs->StartCopy(std::move(request));
            if (id != 0)
                m_opens[id] = PendingOpen{local, openWith};
        });
}

void CMemberView::OpenLocal(const std::string& localPath, bool openWith) {
    const QString path = QString::fromStdString(localPath);
    if (!QFileInfo::exists(path)) {
        ShowText(UiText(kTextCaptionOpen),
                 UiText(kTextNotOpened).replace("%s", QFileInfo(path).fileName()));
        return;
    }
    TROV_LOG_INFO("opening %s", localPath.c_str());
    openFile(path, openWith);
}

void CMemberView::OnJobEnded(const TrovApp::JobEnd& end) {
    if (auto open = m_opens.find(end.jobId); open != m_opens.end()) {
        const PendingOpen pending = open->second;
        m_opens.erase(open);
        if (!end.cancelled && end.result == 0)
            OpenLocal(pending.localPath, pending.openWith);
    }
    if (auto fetch = m_fetches.find(end.jobId); fetch != m_fetches.end()) {
        const std::shared_ptr<FetchState> state = fetch->second;
        m_fetches.erase(fetch);
        state->done = true;
        QStringList arrived;
        if (!end.cancelled && end.result == 0) {
            for (const QString& file : state->local) {
                if (QFileInfo::exists(file))
                    arrived << file;
            }
        }
        state->local = arrived;
        // Delivered: the clipboard offers the arrived files (when it still holds ours).
        QClipboard* clipboard = QApplication::clipboard();
        if (state == m_clipboardFetch && clipboard->mimeData() == m_clipboardData &&
            !arrived.isEmpty()) {
            auto* data = new CItemsMimeData(m_clipboardPayload, arrived);
            m_clipboardData = nullptr;
            m_clipboardFetch.reset();
            clipboard->setMimeData(data);
        }
    }
    if (!m_list->IsEditing())
        Refresh();  // not under a name being edited
}

}  // namespace TrovGui
