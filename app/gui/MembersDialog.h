// CMembersDialog: Tools > Members... in the fixed set-up: the addresses this PC asks for
// members (Member.xml), with Add and Remove. An address is checked as it is added (the IPv4
// address of a PC), the file is changed on the session's worker (atomically, the rest of it
// kept; app/discovery/MemberFileEdit.h) and member discovery then runs again, so the members
// list follows. A file that cannot be read is left alone and said so.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace TrovApp {
class CSession;
enum class MemberEdit;
}

namespace TrovGui {

class CMembersDialog : public QDialog {
    Q_OBJECT
public:
    CMembersDialog(TrovApp::CSession& session, QWidget* parent = nullptr);

    QStringList Addresses() const;

signals:
    // A change reached the file (or failed); the list shows the file's state.
    void edited();

private:
    void AddRow(const QString& ip);
    void Add();
    void Remove();
    void Run(bool add, const QString& ip);
    void Done(bool add, const QString& ip, TrovApp::MemberEdit result);
    void Refuse(uint32_t textId);
    void SetBusy(bool busy);

    TrovApp::CSession& m_session;
    std::string m_strFile;
    QListWidget* m_list = nullptr;
    QLineEdit* m_address = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    bool m_bReadable = true;
};

}  // namespace TrovGui
