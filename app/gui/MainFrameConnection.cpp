// The main window's connection side: the connection display in the status bar (the method
// and this PC's member address), the change of the connection method that the Wi-Fi setup
// starts (the commands that need a connection stay disabled while it runs, a tray balloon
// tells where it goes and where it ended), and what a changed method means for the windows:
// the views of other members close and the member list is read afresh, and without an easy
// network the chat and send windows close.
#include "app/gui/MainFrame.h"

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSystemTrayIcon>

#include "app/gui/ConnectSetDlg.h"
#include "app/gui/GuiText.h"
#include "app/gui/MemberView.h"
#include "app/session/Session.h"
#include "app/wifi/ConnectMethod.h"
#include "app/wifi/ConnectMethodChange.h"
#include "core/store/MemberManager.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextBalloonTitleUsb = 10069, kTextBalloonTitleWifi = 10070;
constexpr int kBalloonMs = 10000;

}  // namespace

void CTrovMainFrame::RefreshConnectionDisplay() {
    const QString address = QString::fromStdString(m_session.MemberAddress());
    if (m_session.Settings().noUseTrov != 0) {
        // The fixed set-up has no device: the members meet on a network of their own, so
        // there is no connection method to show or change.
        m_connection->setText(address);
        SetConnectionCommandsEnabled(true);
        return;
    }
    const TrovApp::ConnectMethodInfo info = TrovApp::GetConnectMethod(m_session.Global());
    const QString text = QString::fromStdString(TrovApp::ConnectMethodText(info));
    if (m_nShownMethod >= 0 && (info.method != m_nShownMethod || text != m_strShownMethod)) {
        // Another network: the other members' views show nothing that is still there.
        for (QMdiSubWindow* sub : m_area->subWindowList()) {
            auto* view = qobject_cast<CMemberView*>(sub->widget());
            if (view != nullptr && !view->IsThisPc())
                sub->close();
        }
        m_session.Run([] { return TrovCore::CMemberManager::Instance().DeleteAllMember(); });
        RefreshMembers();
    }
    m_nShownMethod = info.method;
    m_strShownMethod = text;
    m_connection->setText(address.isEmpty() ? text : text + "   " + address);
    // Without an easy network there is nobody to chat with or send to.
    const bool connected = info.method != TrovApp::kMethodNone;
    if (!connected)
        CloseConnectionWindows();
    SetConnectionCommandsEnabled(connected && !m_bConnectionChange);
}

void CTrovMainFrame::SetConnectionCommandsEnabled(bool enabled) {
    for (QAction* a : m_connectionCommands)
        a->setEnabled(enabled);
    if (m_wifiSetup != nullptr)
        m_wifiSetup->setEnabled(!m_bConnectionChange && m_session.Settings().noUseTrov == 0);
}

void CTrovMainFrame::ShowWifiSetup() {
    if (m_bConnectionChange)
        return;
    if (!m_connectChange)
        m_connectChange = std::make_unique<TrovApp::CConnectMethodChange>(m_session);
    CConnectSetDlg dialog(m_session, *m_connectChange, this);
    connect(&dialog, &CConnectSetDlg::changeStarted, this,
            [this](int method) { m_nTargetMethod = method; });
    dialog.exec();
}

void CTrovMainFrame::OnConnectMethodChange(bool running) {
    const uint32_t title =
        m_session.SoftwareType() == 1 ? kTextBalloonTitleWifi : kTextBalloonTitleUsb;
    if (running) {
        m_bConnectionChange = true;
        SetConnectionCommandsEnabled(false);
        const uint32_t going = TrovApp::ConnectChangeStartText(m_nTargetMethod);
        m_connection->setText(going != 0 ? UiText(going) : m_strShownMethod);
        if (going != 0)
            Notify(UiText(title), UiText(going));
        return;
    }
    m_bConnectionChange = false;
    m_nTargetMethod = 0;
    RefreshConnectionDisplay();
    const uint32_t ended = TrovApp::ConnectChangeEndText(
        m_nShownMethod, m_session.SoftwareType() == 1, m_session.Global().nTrovMode.load());
    if (ended != 0)
        Notify(UiText(title), UiText(ended));
}

void CTrovMainFrame::Notify(const QString& title, const QString& text) {
    m_strLastNotice = text;
    if (m_tray != nullptr && m_tray->isVisible())
        m_tray->showMessage(title, text, QSystemTrayIcon::Information, kBalloonMs);
}

void CTrovMainFrame::StopConnectionWork() {
    if (m_connectChange)
        m_connectChange->Stop();
    CloseConnectionWindows();
}

}  // namespace TrovGui
