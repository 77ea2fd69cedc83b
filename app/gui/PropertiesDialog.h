// CPropertiesDialog: the properties of one file or folder of a member (this PC's included:
// the desktop has no properties sheet of its own to hand this to, so every view uses this
// dialog): its name and icon, kind, location (member and folder), size, times and the hidden
// attribute. For a folder the number of files and folders and the total size of its whole
// tree grow as the member counts them; closing the dialog ends the count at once. Every
// command runs off the GUI thread; the dialog only shows. Until the member answers the dialog
// says whom it waits for (with a busy cursor); a member that does not answer is named, with
// Retry.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "app/commands/FileListText.h"
#include "core/socket/SocketConnecter.h"

class QCheckBox;
class QFormLayout;
class QLabel;
class QPushButton;

namespace TrovApp {
class CSession;
class CSessionWorker;
}  // namespace TrovApp

namespace TrovGui {

class CFolderCounter;

class CPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    // ip: the member's address as its view uses it; memberName: how the member is shown;
    // path: the item's wire path relative to the member's drive ("My Box\\a.txt").
    CPropertiesDialog(TrovApp::CSession& session, std::string ip, QString memberName,
                      std::string path, QWidget* parent = nullptr);
    ~CPropertiesDialog() override;

    // True while the member still counts a folder's tree.
    bool IsCounting() const;
    // Reads the properties again (the Retry button).
    void Retry();

signals:
    // The properties have been read completely (ok), or the reading failed (its code).
    void loaded(bool ok, int code);

protected:
    void done(int result) override;

private:
    // Starts reading the record and the item's listing entry.
    void Load();
    void ShowRecord();
    void ShowEntry(const TrovApp::FileListEntry& entry);
    void ShowKind(bool folder);

    TrovApp::CSession& m_session;
    std::string m_strIp;
    std::string m_strPath;
    QString m_name;
    QString m_memberName;
    std::unique_ptr<TrovApp::CSessionWorker> m_worker;  // the parent folder's listing
    std::shared_ptr<Socket::CancelFlag> m_cancel;       // the listing under way
    CFolderCounter* m_counter = nullptr;

    QFormLayout* m_form = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_kind = nullptr;
    QLabel* m_size = nullptr;
    QLabel* m_contains = nullptr;
    QLabel* m_created = nullptr;
    QLabel* m_modified = nullptr;
    QLabel* m_accessed = nullptr;
    QCheckBox* m_hidden = nullptr;
    QLabel* m_error = nullptr;  // waiting, not answering, or the error's text
    QPushButton* m_retry = nullptr;
};

}  // namespace TrovGui
