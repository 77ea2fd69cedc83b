// CDataToMultiUsersDlg: sends local files and folders to several members at once. The user
// drops files from a file manager on its drop area (or adds them with a file dialog), chooses
// the members, and presses OK: the dialog hides and one copy job per member delivers the files
// into that member's receive folder, each member that received something getting a chat
// notice. The jobs show their progress windows and ask their questions like any other job.
// When every job and notice has ended the dialog reports a summary (shown only when some
// member failed) and deletes itself. Non-modal; several may run at once.
#pragma once

#include <QDialog>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "app/gui/MemberSelectDialog.h"
#include "app/send/SendToMembers.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

// What became of each member of one send.
struct SendSummary {
    struct Entry {
        QString id;
        QString name;
        TrovApp::SendResult result = TrovApp::SendResult::Failed;
    };
    std::vector<Entry> members;

    bool AnyFailed() const;
    // One line per member (the catalogue's texts 10841 to 10844).
    QString Text() const;
};

class CDataToMultiUsersDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDataToMultiUsersDlg(TrovApp::CSession& session, QWidget* parent = nullptr);
    // A send still running is cancelled; its jobs are released off the GUI thread.
    ~CDataToMultiUsersDlg() override;

    // Pre-fill (a drop of files on a member): local paths (files or folders; duplicates and
    // paths that are not absolute are left out) and members (duplicates left out).
    void AddFiles(const QStringList& paths);
    void AddMembers(const std::vector<ChosenMember>& members);

    QStringList Files() const;
    std::vector<ChosenMember> Members() const;

    // True from a valid OK until the send has ended.
    bool IsSending() const { return m_send != nullptr; }
    // Cancels the running jobs (the frame closing); the dialog still ends as usual and emits
    // sendFinished, but shows no summary window.
    void Cancel();

    // The drop area (for tests that synthesize drops).
    QWidget* DropArea() const;

signals:
    // Every job and notice has ended; the dialog deletes itself next.
    void sendFinished(const TrovGui::SendSummary& summary);

protected:
    void accept() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ChooseFiles();
    void ChooseMembers();
    void RemoveSelected(QListWidget* list);
    void UpdateButtons();
    void ShowError(uint32_t textId);
    void StartSending();
    void SendEnded();

    TrovApp::CSession& m_session;
    std::shared_ptr<TrovApp::CSendToMembers> m_send;
    bool m_bEnded = false;
    bool m_bCancelled = false;  // Cancel() was called: no summary window

    QLabel* m_drop = nullptr;
    QListWidget* m_files = nullptr;
    QWidget* m_filesViewport = nullptr;  // the file list takes drops too
    QListWidget* m_members = nullptr;
    QPushButton* m_removeFile = nullptr;
    QPushButton* m_removeMember = nullptr;
};

}  // namespace TrovGui

Q_DECLARE_METATYPE(TrovGui::SendSummary)
