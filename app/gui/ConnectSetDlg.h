// CConnectSetDlg: the Wi-Fi setup (Tools > Wi-Fi Setup...). Shows the current connection
// method and offers the four methods as radio buttons: the easy network, the own network
// (its name and masked pass phrase, changed with "Change..."), joining another network
// chosen from the list of networks in range, and none. Over Wi-Fi only joining and none are
// offered. The list is read on the session's worker (button "Refresh", and 100 ms after
// joining is chosen) while the dialog shows that it is looking; the own network's settings
// are read there too. OK checks the choice (10210, 10216, 10217: an error box with the
// dialog's title, the dialog stays open), starts the change on the program's
// CConnectMethodChange and closes; the change reports its start and end through the
// session's observers.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "app/wifi/ConnectMethodSteps.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace TrovApp {
class CSession;
class CConnectMethodChange;
}  // namespace TrovApp

namespace TrovGui {

class CPasswordEdit;

class CConnectSetDlg : public QDialog {
    Q_OBJECT
public:
    // Both must outlive the dialog; the change object outlives it in the program (the main
    // window keeps one for its whole life).
    CConnectSetDlg(TrovApp::CSession& session, TrovApp::CConnectMethodChange& change,
                   QWidget* parent = nullptr);
    ~CConnectSetDlg() override;

    // The method chosen (ConnectMethod.h), 0 when none is.
    int ChosenMethod() const;
    // True while the list of networks is being read.
    bool IsListing() const { return m_bListing; }

public slots:
    void accept() override;
    // Reads the joinable networks again (nothing while a read is under way).
    void RefreshList();

signals:
    // OK started a change with this method; the dialog closes.
    void changeStarted(int method);
    // The list of networks was read again and shown.
    void listRefreshed();

private:
    void ShowList(bool ok, const std::vector<TrovApp::JoinableNetwork>& list);
    void ShowOwnNetwork(const QString& name, const QString& passPhrase);
    void ChangeOwnNetwork();
    void MethodChosen();

    TrovApp::CSession& m_session;
    TrovApp::CConnectMethodChange& m_change;
    bool m_bWifi = false;
    bool m_bListing = false;

    QLabel* m_current = nullptr;
    QButtonGroup* m_methods = nullptr;
    QGroupBox* m_ownGroup = nullptr;
    QLineEdit* m_ownName = nullptr;
    CPasswordEdit* m_ownPass = nullptr;
    QCheckBox* m_showOwn = nullptr;
    QPushButton* m_changeOwn = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_listStatus = nullptr;
};

}  // namespace TrovGui
