// CBoxNewDialog: makes a new box on this PC. The user types the name (a box-name edit that
// refuses the reserved names) and chooses whether others may reach the box at once; OK
// creates it on the session's worker. A refused name or a failure is told in a message box,
// after which the name is selected in the edit for the next try; the dialog closes once the
// box exists.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QPushButton;

namespace TrovApp {
class CSession;
struct BoxResult;
}  // namespace TrovApp

namespace TrovGui {

class CBoxNameEdit;

class CBoxNewDialog : public QDialog {
    Q_OBJECT
public:
    // reserved: the names no box may have (CBoxOperations::ReservedNames).
    CBoxNewDialog(TrovApp::CSession& session, const QStringList& reserved,
                  QWidget* parent = nullptr);

    CBoxNameEdit* NameEdit() const { return m_edit; }
    QCheckBox* OpenBox() const { return m_open; }
    // The box made (its trimmed name), once the dialog was accepted.
    const QString& CreatedName() const { return m_created; }

signals:
    // The create ended: ok, or the text the user was shown.
    void createEnded(bool ok, const QString& error);

private:
    void Create();
    void Ended(const QString& name, const TrovApp::BoxResult& result);

    TrovApp::CSession& m_session;
    CBoxNameEdit* m_edit = nullptr;
    QCheckBox* m_open = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QString m_created;
};

}  // namespace TrovGui
