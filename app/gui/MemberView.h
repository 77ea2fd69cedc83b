// CMemberView: one member's shared drive, browsed like a local folder: the folder's entries
// with icons by type, size, modification time and type, sortable by every column; back,
// forward and up; double-click opens a folder. Listings run on the view's own worker (a slow
// or gone member holds up only its own view, never the window), and their results come back
// queued to the GUI thread; closing the view cancels a listing under way.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/FileListText.h"
#include "core/socket/SocketConnecter.h"

class QLabel;
class QLineEdit;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace TrovApp {
class CSession;
class CSessionWorker;
struct HelperOptions;
}  // namespace TrovApp

namespace TrovGui {

class CMemberView : public QWidget {
    Q_OBJECT
public:
    // ip: the member's address ("127.0.0.1" or the loopback address for this PC).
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

    // The file commands (the view's actions and shortcuts run these).
    void NewFolder();
    // Renames the entry to newName on the member; names with one of \ / : * ? " < > | are
    // refused here with text 10093 (the name stays). False when refused or failed.
    void Rename(const QString& oldName, const QString& newName);
    // Deletes the selected entries after the user's confirmation (a delete job).
    void DeleteSelection();
    // The selected entries to the clipboard (cut: a later paste moves them).
    void CopySelection(bool cut);
    // Copies (or moves, after a cut) what the clipboard holds into the current folder.
    void Paste();
    // The selected entries' names.
    QStringList SelectedNames() const;
    // The clipboard format of items of a member: its address, cut or copy, the paths.
    static constexpr const char* kItemsMime = "application/x-quillora-items";

    const std::string& CurrentFolder() const { return m_strFolder; }
    const std::string& MemberIp() const { return m_strIp; }
    QTreeView* List() const { return m_list; }
    QStandardItemModel* Model() const { return m_model; }
    bool CanGoBack() const { return !m_back.empty(); }
    bool CanGoForward() const { return !m_forward.empty(); }

signals:
    // A listing has been shown (ok), or failed (its result code).
    void listed(bool ok, int code);
    // A single command ended (new folder, rename): ok, or its result code.
    void commandEnded(bool ok, int code);

private:
    void List(const std::string& folder);
    void ShowListing(const std::string& folder, uint8_t code,
                     const std::vector<TrovApp::FileListEntry>& entries);
    void UpdateButtons();
    void OpenIndex(const QModelIndex& index);
    void BuildActions();
    // Runs a single command on the worker; the view is listed again after it.
    void RunCommand(const QString& what, std::function<uint8_t(const TrovApp::HelperOptions&)> cmd);
    void ShowError(const QString& caption, uint8_t code);
    std::string PathOf(const QString& name) const;

    TrovApp::CSession& m_session;
    std::string m_strIp;
    QString m_memberName;
    bool m_bRenaming = false;  // the model's change is the user's edit of a name
    std::unique_ptr<TrovApp::CSessionWorker> m_worker;
    Socket::CancelFlag m_cancel;
    uint64_t m_nRequest = 0;  // the latest listing; older results are dropped

    bool m_bStarted = false;  // a first folder was listed (the history starts there)
    std::string m_strFolder;
    std::vector<std::string> m_back;
    std::vector<std::string> m_forward;

    QToolButton* m_backButton = nullptr;
    QToolButton* m_forwardButton = nullptr;
    QToolButton* m_upButton = nullptr;
    QLineEdit* m_path = nullptr;
    QLabel* m_status = nullptr;
    QTreeView* m_list = nullptr;
    QStandardItemModel* m_model = nullptr;
};

}  // namespace TrovGui
