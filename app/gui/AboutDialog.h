// CAboutDialog: the program's name and version, and "Check now", which asks the update
// server for newer releases of the application and (the device on USB) the device software.
// The check runs on the dialog's own worker while the dialog shows a wait cursor; a newer
// release opens the new-version dialog, a current one says so, and a failed check shows
// nothing.
#pragma once

#include <QDialog>

#include <memory>

#include "app/version/AppVersionCheck.h"

class QPushButton;

namespace TrovApp {
class CSession;
class CSessionWorker;
}  // namespace TrovApp

namespace TrovNet {
class CCancelToken;
}

namespace TrovGui {

class CAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(TrovApp::CSession& session, QWidget* parent = nullptr);
    ~CAboutDialog() override;

    // Starts the check (the "Check now" button); nothing when one is running.
    void CheckNow();
    bool Checking() const { return m_bChecking; }

signals:
    // A check ended with its combined result, after its dialog or message was closed.
    void checkEnded(int result);

private:
    void ShowResult(TrovApp::VersionCheckResult result, const TrovApp::VersionPair& versions);

    TrovApp::CSession& m_session;
    QPushButton* m_check = nullptr;
    std::unique_ptr<TrovApp::CSessionWorker> m_worker;
    std::shared_ptr<TrovNet::CCancelToken> m_cancel;
    bool m_bChecking = false;
};

}  // namespace TrovGui
