// CMemberSelectDialog: chooses one or more of the members that are online now. The list shows
// each member's name in its colour with its state, is first filled 10 ms after the dialog
// opens and then every 500 ms, keeping what the user has chosen; the member store is read on
// the session's worker, never on the GUI thread. OK is enabled while something is chosen.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class QDialogButtonBox;
class QListWidget;
class QTimer;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

// A member as the member store gives it: its user id, its user name, its address.
struct ChosenMember {
    QString id, name, ip;
};

class CMemberSelectDialog : public QDialog {
    Q_OBJECT
public:
    // excludeIds: members not offered (those chosen already, for instance).
    CMemberSelectDialog(TrovApp::CSession& session, const QString& title, QWidget* parent = nullptr,
                        const QStringList& excludeIds = {});

    // The members chosen, in list order.
    std::vector<ChosenMember> Chosen() const;

    // True once the list has been filled at least once.
    bool Loaded() const { return m_bLoaded; }

signals:
    // The list was filled again from the member store.
    void listRefreshed();

private:
    // A member row as the worker read it.
    struct Row {
        ChosenMember member;
        uint32_t stateText = 0;  // the catalogue number of its state
        int colorIndex = 0;
    };
    void ReadMembers();
    void ShowMembers(const std::vector<Row>& rows);
    void UpdateOk();

    TrovApp::CSession& m_session;
    QStringList m_exclude;
    bool m_bReading = false;  // a read is queued on the worker
    bool m_bLoaded = false;
    QListWidget* m_list = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QTimer* m_timer = nullptr;
};

}  // namespace TrovGui
