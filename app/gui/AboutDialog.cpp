// The About box and its manual check for newer releases.
#include "app/gui/AboutDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"
#include "app/gui/NewVersionDialog.h"
#include "app/session/Session.h"
#include "app/session/SessionWorker.h"
#include "app/wifi/ConnectMethod.h"
#include "net/http/CancelToken.h"
#include "net/http/NetSettings.h"
#include "util/context/ThreadContext.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextVersionCaption = 10228;
constexpr uint32_t kTextProgram = 10238;
constexpr uint32_t kTextCurrent = 10230;
constexpr uint32_t kTextTitle = 10910;
constexpr uint32_t kTextVersion = 10911;
constexpr uint32_t kTextCheckNow = 10912;
constexpr uint32_t kTextClose = 10916;
constexpr uint32_t kTextAbout = 10917;

}  // namespace

// The labels and buttons are made without a parent; the layout installed on this dialog reparents
// them, so the dialog owns and deletes them.
CAboutDialog::CAboutDialog(TrovApp::CSession& session, QWidget* parent)
    : QDialog(parent), m_session(session) {
    setWindowTitle(UiText(kTextTitle));

    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(UiText(kTextProgram));
    name->setObjectName("programName");
    name->setAlignment(Qt::AlignCenter);
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    const QString shown =
        QString::fromStdString(TrovApp::ShownVersionName(TrovApp::kCurrentAppVersion));
    // The catalogue text holds "%s", which is replaced by the shown form of the running version.
    auto* version = new QLabel(UiText(kTextVersion).replace("%s", shown));
    version->setObjectName("version");
    version->setAlignment(Qt::AlignCenter);
    auto* about = new QLabel(UiText(kTextAbout));
    about->setWordWrap(true);
    about->setAlignment(Qt::AlignCenter);

    auto* buttons = new QDialogButtonBox;
    // An ActionRole button does not close the dialog, while Close has RejectRole and so reaches
    // reject through the box's rejected signal.
    m_check = buttons->addButton(UiText(kTextCheckNow), QDialogButtonBox::ActionRole);
    m_check->setObjectName("checkNow");
    QPushButton* close = buttons->addButton(UiText(kTextClose), QDialogButtonBox::RejectRole);
    close->setObjectName("Close");
    // As the default button, Close is what Enter presses, so Enter never starts a network check.
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_check, &QPushButton::clicked, this, &CAboutDialog::CheckNow);
    // Over Wi-Fi the PC reaches the internet only without an easy network (method 4): the
    // check is offered only then.
    m_check->setEnabled(session.SoftwareType() != 1 ||
                        TrovApp::GetConnectMethod(session.Global()).method == TrovApp::kMethodNone);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(about);
    layout->addWidget(buttons);
    setMinimumWidth(340);

    // Each dialog has its own worker, whose thread context is taken on the session's thread
    // through Run; a slow check therefore never blocks the session's own worker.
    m_worker = std::make_unique<TrovApp::CSessionWorker>(
        session.Run([] { return TrovUtil::CurrentThreadContext(); }));
    // The token is shared with the posted task, so the task still holds a live token if the dialog
    // is destroyed while it runs.
    m_cancel = std::make_shared<TrovNet::CCancelToken>();
}

CAboutDialog::~CAboutDialog() {
    // The token is cancelled before the worker is stopped, so a check under way sees the cancel
    // instead of running its exchange to the end.
    m_cancel->Cancel();  // an exchange under way ends now
    m_worker->Stop();
}

void CAboutDialog::CheckNow() {
    // The flag and the disabled button together keep a second check from starting while one is
    // running or its result is still on screen.
    if (m_bChecking)
        return;
    m_bChecking = true;
    m_check->setEnabled(false);
    setCursor(Qt::WaitCursor);
    // The session's values are read here on the GUI thread and copied into the task, which runs on
    // the worker thread.
    const uint32_t softwareType = m_session.SoftwareType();
    const std::string gateway = m_session.Global().strGateway.Value();
    const std::shared_ptr<TrovNet::CCancelToken> cancel = m_cancel;
    // The result comes back through a queued call on the application object, so ShowResult runs on
    // the GUI thread. The QPointer turns null if the dialog was deleted in the meantime, and the
    // result is then dropped.
    const QPointer<CAboutDialog> self(this);
    m_worker->Post("version check", [softwareType, gateway, cancel, self] {
        // While this scope lives, the exchange below can be ended through the shared token.
        TrovNet::CCancelScope scope(*cancel);
        TrovApp::VersionPair pair;
        // The worker runs in the session's context: its settings name the update server.
        const TrovApp::VersionCheckResult result =
            TrovApp::CheckVersions(TrovNet::UpdateServerHost(), softwareType, gateway, pair);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result, pair] {
                if (self)
                    self->ShowResult(result, pair);
            },
            Qt::QueuedConnection);
    });
}

// m_bChecking is cleared only after the modal dialog or message has closed, so checkEnded follows
// the user's dismissal and a CheckNow call made meanwhile is ignored.
void CAboutDialog::ShowResult(TrovApp::VersionCheckResult result,
                              const TrovApp::VersionPair& versions) {
    unsetCursor();
    m_check->setEnabled(true);
    if (result == TrovApp::VERSION_NEWER) {
        CNewVersionDialog dialog(versions, static_cast<int>(m_session.SoftwareType()), this);
        dialog.exec();
    } else if (result == TrovApp::VERSION_CURRENT) {
        QMessageBox box(QMessageBox::Information, UiText(kTextVersionCaption), UiText(kTextCurrent),
                        QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setObjectName("Ok");
        box.exec();
    }
    // A failed check (network or an unusable reply) shows nothing; the log has the reason.
    m_bChecking = false;
    emit checkEnded(static_cast<int>(result));
}

}  // namespace TrovGui
