// CCopyToFolderDialog: where the explorer view's copy to folder and move to folder go: a
// target member (this PC first, under its user's name, then the online members) and a folder
// on it, typed or picked in a small folder tree of that member that lists each folder when it
// is first opened. The member list and the listings are read on the dialog's own worker.
#pragma once

#include <QDialog>
#include <QHash>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/FileListText.h"
#include "core/socket/SocketConnecter.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace TrovApp {
class CSession;
class CSessionWorker;
}  // namespace TrovApp

namespace TrovGui {

class CCopyToFolderDialog : public QDialog {
    Q_OBJECT
public:
    CCopyToFolderDialog(TrovApp::CSession& session, bool move, QWidget* parent = nullptr);
    ~CCopyToFolderDialog() override;

    // The chosen member's address as the views use it (this PC: its loopback address).
    std::string TargetIp() const;
    // The chosen member's name (for the job's captions).
    QString TargetName() const;
    // The chosen folder in the form of the copy job's destination (NormalizeFolder).
    std::string TargetFolder() const;

    // The typed folder as a copy destination: trimmed; a relative text gets a leading
    // backslash and then takes the form of the views' paths (components joined by single
    // backslashes, "/" read as a separator, no leading or trailing one: " \\Docs " ->
    // "Docs"); an absolute path ("/srv/x", a drive letter) stays as typed without trailing
    // separators. "" when nothing names a folder (the drive itself holds only boxes).
    static std::string NormalizeFolder(const QString& typed);

    // True once the member list has been read.
    bool MembersLoaded() const { return m_bMembersLoaded; }
    // True while a folder listing of the tree runs.
    bool IsListing() const { return m_nListings > 0; }

signals:
    // The member list has been read.
    void membersLoaded();
    // A listing of the tree ended (ok, or its result code).
    void folderListed(bool ok, int code);

private:
    struct MemberChoice {
        std::string ip;
        QString name;
    };
    void ShowMembers(const std::vector<MemberChoice>& members);
    void MemberChanged();
    void ListFolder(const std::string& folder);
    void ShowFolder(uint64_t generation, const std::string& folder, uint8_t code,
                    const std::vector<TrovApp::FileListEntry>& entries);
    void UpdateOk();

    TrovApp::CSession& m_session;
    std::unique_ptr<TrovApp::CSessionWorker> m_worker;
    Socket::CancelFlag m_cancel;
    bool m_bMembersLoaded = false;
    int m_nListings = 0;
    uint64_t m_nGeneration = 0;  // the member whose tree is shown; older results are dropped
    QHash<QString, QTreeWidgetItem*> m_items;  // the tree's items by folder path

    QComboBox* m_member = nullptr;
    QLineEdit* m_folder = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_status = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

}  // namespace TrovGui
