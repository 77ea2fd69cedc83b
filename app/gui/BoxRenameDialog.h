// CBoxRenameDialog: gives a box of this PC a new name. The edit starts with the current name
// selected and refuses the reserved names; OK renames the box (its folder and both stores)
// on the session's worker. A refused name or a failure is told in a message box, after which
// the name is selected in the edit for the next try; the dialog closes once the box has its
// new name.
#pragma once

#include <QDialog>
#include <QStringList>

class QPushButton;

namespace TrovApp {
class CSession;
struct BoxResult;
}  // namespace TrovApp

namespace TrovGui {

class CBoxNameEdit;

class CBoxRenameDialog : public QDialog {
    Q_OBJECT
public:
    CBoxRenameDialog(TrovApp::CSession& session, const QString& oldName,
                     const QStringList& reserved, QWidget* parent = nullptr);

    CBoxNameEdit* NameEdit() const { return m_edit; }
    const QString& OldName() const { return m_oldName; }
    // The box's new (trimmed) name, once the dialog was accepted.
    const QString& NewName() const { return m_newName; }

signals:
    void renameEnded(bool ok, const QString& error);

private:
    void Rename();
    void Ended(const QString& name, const TrovApp::BoxResult& result);

    TrovApp::CSession& m_session;
    QString m_oldName;
    QString m_newName;
    CBoxNameEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
};

}  // namespace TrovGui
