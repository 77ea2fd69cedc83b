// CBoxSelectDialog: every box of this PC with a check mark for whether other members may
// reach it; OK sets all of them as checked on the session's worker in one change and closes
// the dialog (a failure is told in a message box first).
#pragma once

#include <QDialog>

#include <vector>

#include "app/boxes/BoxOperations.h"

class QListWidget;
class QPushButton;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class CBoxSelectDialog : public QDialog {
    Q_OBJECT
public:
    // boxes: the boxes in display order with their open state.
    CBoxSelectDialog(TrovApp::CSession& session, const std::vector<TrovApp::BoxEntry>& boxes,
                     QWidget* parent = nullptr);

    QListWidget* List() const { return m_list; }
    // The states as the check marks stand.
    std::vector<std::pair<std::string, bool>> States() const;

signals:
    void applyEnded(bool ok, const QString& error);

private:
    void Apply();
    void Ended(const TrovApp::BoxResult& result);

    TrovApp::CSession& m_session;
    QListWidget* m_list = nullptr;
    QPushButton* m_ok = nullptr;
};

}  // namespace TrovGui
