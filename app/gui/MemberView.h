// CMemberView: one member's shared drive, browsed like a local folder: the folder's entries
// with icons by type, size, modification time and type, sortable by every column; back,
// forward and up through the view's history; search with the query language; and the file
// commands: open and open with, new folder, rename in place, delete, shortcuts, properties,
// copy or move to a folder, the clipboard and drag and drop (the application's own format and
// text/uri-list, so file managers take part). Commands on the member run on the view's own
// worker (a slow or gone member holds up only its own view, never the window), and their
// results come back queued to the GUI thread; every data move is a job of the session.
//
// A listing or search under way shows at once: the list of another place is cleared and
// greyed, the cursor is busy and the status line says whom the view waits for. A new place,
// Back, Refresh or closing the view stops the command under way. A listing that fails, or
// that reaches its time limit, shows the "not answering" page (or the error's text) with
// Retry in place of the list, so an old list never stands under a new path.
//
// MemberView.cpp builds the view and lists; MemberViewCommands.cpp holds the single commands;
// MemberViewTransfer.cpp the clipboard, drag and drop, and opening files.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/FileListText.h"
#include "app/gui/EntryModel.h"
#include "app/gui/ItemsMimeData.h"
#include "app/gui/ViewHistory.h"
#include "app/session/JobEvents.h"
#include "core/socket/SocketConnecter.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace TrovApp {
class CSession;
class CSessionWorker;
struct HelperOptions;
}  // namespace TrovApp

namespace TrovGui {

class CEntryModel;
class CViewList;

class CMemberView : public QWidget {
    Q_OBJECT
public:
    // ip: the member's address (this PC: "127.0.0.1", its loopback or its member address).
    CMemberView(TrovApp::CSession& session, const QString& memberName, std::string ip,
                QWidget* parent = nullptr);
    ~CMemberView() override;

    // Lists folder (a wire path relative to the member's drive; "" the drive itself) and
    // records it in the history.
    void Navigate(const std::string& folder);
    void Back();
    void Forward();
    void Up();
    void Refresh();
    // Searches the folder shown (and below) for query; the results replace the list.
    void Search(const QString& query);

    // The file commands (the view's actions and shortcuts run these).
    void OpenSelected(bool openWith);
    void NewFolder();
    // Renames the entry to newName on the member; names with one of \ / : * ? " < > | are
    // refused here with text 10093 (the name stays).
    void Rename(const QString& oldName, const QString& newName);
    // Deletes the selected entries after the user's confirmation (a delete job).
    void DeleteSelection();
    // A shortcut to the selected entry next to it ("name.lnk").
    void CreateShortcut();
    void ShowProperties();
    // Copies or moves the selection to a member and folder the user chooses.
    void CopyToFolder(bool move);
    void ShowDiskInformation();
    // The selected entries to the clipboard (cut: a later paste moves them).
    void CopySelection(bool cut);
    // Copies (or moves, after a cut) what the clipboard holds into the current folder.
    void Paste();
    // Runs a drop of data into the folder named target ("" the folder shown).
    bool CanDrop(const QMimeData* data, const QString& target) const;
    void Drop(const QMimeData* data, const QString& target, bool move);
    // The drag and clipboard data of the selection (null when nothing can be taken).
    CItemsMimeData* SelectionData(bool cut);

    // A file job ended (the main window hands every end to every view): opens what a
    // download for opening brought, and lists the folder again.
    void OnJobEnded(const TrovApp::JobEnd& end);

    // The selected entries' names.
    QStringList SelectedNames() const;
    static constexpr const char* kItemsMime = CItemsMimeData::kMime;

    const std::string& CurrentFolder() const { return m_place.folder; }
    bool InSearch() const { return m_place.search; }
    // What the view shows: the listed place, the wait for its member, or the page that says
    // the listing failed (with Retry).
    enum class State { Shown, Waiting, Failed };
    State ViewState() const { return m_state; }
    // Lists the place that failed again (the Retry button).
    void Retry();
    // Hidden entries (the hidden attribute, or a name starting with ".") shown or not, in
    // every view; each view lists again.
    static void SetShowHidden(bool show);
    static bool ShowHidden();
    const std::string& MemberIp() const { return m_strIp; }
    // Puts a bar (this PC's boxes) beside the list.
    void SetSideBar(QWidget* bar);
    // Whether the view shows this PC's own drive.
    bool IsThisPc() const;
    CViewList* List() const { return m_list; }
    CEntryModel* Model() const { return m_model; }
    const CViewHistory& History() const { return m_history; }
    bool CanGoBack() const { return m_history.CanGoBack(); }
    bool CanGoForward() const { return m_history.CanGoForward(); }
    // The wire path of an entry of the list (a search result's own folder is kept).
    std::string PathOfRow(int row) const;
    // Where opening a file of another member downloads it (tests look there).
    static std::string DownloadFolder();

    // Opens a file with the desktop (the default handler, or the open-with choice); tests
    // replace it to see what would be opened.
    std::function<void(const QString& localPath, bool openWith)> openFile;

signals:
    // A listing or search has been shown (ok), or failed (its result code).
    void listed(bool ok, int code);
    // A single command ended (new folder, rename, shortcut): ok, or its result code.
    void commandEnded(bool ok, int code);

protected:
    // The list's own area changed size: the columns are fitted again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitColumns();
    // How many characters a name may have in the folder shown (the member's path limit).
    int NameRoom() const;
    void Show(const ViewPlace& place, bool remember);
    void ShowListing(const ViewPlace& place, bool remember, uint8_t code,
                     CEntryModel::Prepared rows);
    void UpdateButtons();
    void UpdateSummary();
    void OpenIndex(const QModelIndex& index);
    void OpenPath(const std::string& path, bool openWith);
    void OpenLocal(const std::string& localPath, bool openWith);
    void BuildActions();
    // Runs a single command on the worker; the view is listed again after it.
    void RunCommand(const QString& what, std::function<uint8_t(const TrovApp::HelperOptions&)> cmd,
                    std::function<void()> onSuccess = nullptr, int silentCode = -1);
    // Runs work on the worker and then(result) on the GUI thread (dropped when the view is
    // gone or the worker stopped).
    // A cancel flag given is the command's own (a listing's); else the view's.
    void Post(const std::string& what, std::function<uint8_t(const TrovApp::HelperOptions&)> work,
              std::function<void(uint8_t)> then,
              std::shared_ptr<Socket::CancelFlag> cancel = nullptr);
    // The waiting and failed states of a listing.
    void EnterWaiting(const ViewPlace& place);
    void EnterFailed(uint8_t code);
    // The page over the list: a text on grey, with Retry where a retry helps.
    void ShowStatePage(const QString& text, bool retry);
    // The place the view is at or going to (the listed one, else the one under way).
    const ViewPlace& Here() const { return m_state == State::Shown ? m_place : m_pending; }
    // Back from a place that was never listed goes to the history's current entry.
    bool BackToCurrentEntry() const;
    void ShowError(const QString& caption, uint8_t code);
    void ShowText(const QString& caption, const QString& text);
    std::string PathOf(const QString& name) const;
    // Another member's items fetched into a fresh temporary folder for another program (a
    // drag or paste there). The first ask starts the download (its progress window shows
    // it) and returns at once; the local paths are given once the files have arrived. The
    // clipboard is then offered again with them, so the other program's next paste gets them.
    struct FetchState {
        uint64_t job = 0;
        bool started = false, done = false;
        std::string folder;
        QStringList local;  // the arrived files (empty when the download failed)
    };
    QStringList FetchForOtherProgram(const std::vector<std::string>& paths,
                                     const std::shared_ptr<FetchState>& state);
    CItemsMimeData* RemoteItemsData(const ItemsPayload& payload,
                                    const std::shared_ptr<FetchState>& state);
    // This PC's address for its own jobs.
    std::string ThisPcIp() const;
    std::string LocalPathOf(const std::string& wirePath) const;

    TrovApp::CSession& m_session;
    std::string m_strIp;
    QString m_memberName;
    std::unique_ptr<TrovApp::CSessionWorker> m_worker;
    Socket::CancelFlag m_cancel;
    uint64_t m_nRequest = 0;  // the latest listing; older results are dropped
    std::shared_ptr<Socket::CancelFlag> m_listCancel;  // the listing under way
    State m_state = State::Shown;
    ViewPlace m_pending;  // the place being listed, or the one that failed
    bool m_bPendingRemember = false;

    ViewPlace m_place;
    CViewHistory m_history;
    struct PendingOpen {
        std::string localPath;
        bool openWith = false;
    };
    std::map<uint64_t, PendingOpen> m_opens;                    // downloads for opening, by job
    std::map<uint64_t, std::shared_ptr<FetchState>> m_fetches;  // by job
    // What this view put on the clipboard, while another member's items are fetched for it.
    const QMimeData* m_clipboardData = nullptr;
    ItemsPayload m_clipboardPayload;
    std::shared_ptr<FetchState> m_clipboardFetch;

    QToolButton* m_backButton = nullptr;
    QToolButton* m_forwardButton = nullptr;
    QToolButton* m_upButton = nullptr;
    QLineEdit* m_path = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_status = nullptr;
    CViewList* m_list = nullptr;
    QStackedWidget* m_pages = nullptr;  // the list, or the state page in its place
    QWidget* m_statePage = nullptr;
    QLabel* m_stateText = nullptr;
    QPushButton* m_retry = nullptr;
    QSplitter* m_splitter = nullptr;
    CEntryModel* m_model = nullptr;
    std::map<std::string, QAction*> m_actions;
};

}  // namespace TrovGui
