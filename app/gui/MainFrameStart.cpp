// The main window after its start: this PC's view, the display list (View > Choose
// Members...) and its views, members by address (Tools > Members..., the fixed set-up), how
// this PC joins (Tools > How This PC Joins..., with a restart), and the user guide (Help >
// User Guide, F1, and once after a first start that asked for it).
#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <map>

#include "app/gui/DisplayListDialog.h"
#include "app/gui/FirstStartDialog.h"
#include "app/gui/GuiText.h"
#include "app/gui/HelpViewer.h"
#include "app/gui/MainFrame.h"
#include "app/gui/MembersDialog.h"
#include "app/gui/MemberView.h"
#include "app/gui/SessionBridge.h"
#include "app/session/Session.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "util/config/IniFile.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

constexpr uint32_t kCmdChooseMembers = 33006;
constexpr uint32_t kCmdUserGuide = 35500, kCmdMembersByAddress = 35501, kCmdJoin = 35502;
constexpr uint32_t kTextRestart = 11010, kTextJoinCaption = 11009;

}  // namespace

void CTrovMainFrame::BuildStartCommands() {
    QAction* choose = new QAction(UiText(kCmdChooseMembers), this);
    choose->setObjectName("chooseMembers");
    connect(choose, &QAction::triggered, this, &CTrovMainFrame::ShowDisplayListDialog);
    m_viewMenu->insertAction(m_viewMenu->actions().value(0), choose);

    m_tools->addSeparator();
    if (m_session.Settings().noUseTrov != 0) {
        QAction* members = m_tools->addAction(UiText(kCmdMembersByAddress), this,
                                              &CTrovMainFrame::ShowMembersByAddress);
        members->setObjectName("membersByAddress");
    }
    QAction* join = m_tools->addAction(UiText(kCmdJoin), this, &CTrovMainFrame::ShowJoinSettings);
    join->setObjectName("joinSettings");

    QAction* guide = new QAction(UiText(kCmdUserGuide), this);
    guide->setObjectName("userGuide");
    guide->setShortcut(QKeySequence::HelpContents);
    guide->setShortcutContext(Qt::ApplicationShortcut);
    connect(guide, &QAction::triggered, this, &CTrovMainFrame::ShowHelp);
    m_helpMenu->insertAction(m_helpMenu->actions().value(0), guide);
    m_helpMenu->insertSeparator(m_helpMenu->actions().value(1));

    // Displayed members found by discovery get their views.
    connect(&m_bridge, &CSessionBridge::membersChanged, this, &CTrovMainFrame::OpenDisplayedViews);
    connect(&m_bridge, &CSessionBridge::discoveryEnded, this, &CTrovMainFrame::OpenDisplayedViews);
}

void CTrovMainFrame::OnStarted() {
    ShowThisPcView();
    std::vector<TrovApp::DisplayedMember> saved;
    TrovApp::LoadDisplayList(TrovApp::DisplayListPath(m_session.Home()), saved);
    m_display = TrovApp::DisplayListForMode(std::move(saved), m_session.SoftwareType() == 1);
    m_session.Run([this] {
        auto& store = TrovCore::CMemberManager::Instance();
        store.RemoveAllDispIDs();
        for (const TrovApp::DisplayedMember& m : m_display)
            store.AddDispID(m.id);
        return 0;
    });
    OpenDisplayedViews();
    // The first start asked for the user guide: once.
    const std::string ini = m_session.Home() + "Misc.ini";
    if (TrovUtil::CIniFile::GetProfileInt("MISC", "CONFIRM_CALLHELP", 0, ini) == 1) {
        TrovUtil::CIniFile::WriteProfileString("MISC", "CONFIRM_CALLHELP", "0", ini);
        ShowHelp();
    }
}

CMemberView* CTrovMainFrame::ShowThisPcView() {
    for (QMdiSubWindow* w : m_area->subWindowList()) {
        auto* view = qobject_cast<CMemberView*>(w->widget());
        if (view != nullptr && view->IsThisPc())
            return view;
    }
    const TrovCore::CUser user =
        m_session.Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
    const std::string self = m_session.MemberAddress();
    return OpenMemberView(QString::fromStdString(self.empty() ? m_session.LoopbackAddress() : self),
                          QString::fromStdString(user.GetName()));
}

void CTrovMainFrame::OpenDisplayedViews() {
    if (m_bClosing)
        return;
    for (const TrovApp::DisplayedMember& d : m_display) {
        if (m_openedDisplay.count(d.id) != 0)
            continue;  // opened once this run: a view the user closed stays closed
        TrovCore::CMember member;
        const int found =
            m_session.Run([&] { return TrovCore::CMemberManager::Instance().GetMember(d.id, member); });
        if (found != 1 || member.GetOnlineStatus() == 0 || member.GetIP().empty())
            continue;  // not found yet: when discovery finds it
        m_openedDisplay.insert(d.id);
        OpenMemberView(QString::fromStdString(member.GetIP()),
                       QString::fromStdString(member.GetName()));
    }
}

void CTrovMainFrame::SetDisplayList(std::vector<TrovApp::DisplayedMember> members) {
    m_display = TrovApp::DisplayListForMode(std::move(members), m_session.SoftwareType() == 1);
    m_session.Run([this] {
        auto& store = TrovCore::CMemberManager::Instance();
        store.RemoveAllDispIDs();
        for (const TrovApp::DisplayedMember& m : m_display)
            store.AddDispID(m.id);
        return 0;
    });
    const std::string path = TrovApp::DisplayListPath(m_session.Home());
    const std::vector<TrovApp::DisplayedMember> copy = m_display;
    m_session.Worker().Post("save the display list",
                            [path, copy] { TrovApp::SaveDisplayList(path, copy); });

    // The addresses the displayed members have now (or had when they were chosen).
    std::map<std::string, std::string> shown;  // address -> id
    for (const TrovApp::DisplayedMember& d : m_display) {
        TrovCore::CMember member;
        const int found =
            m_session.Run([&] { return TrovCore::CMemberManager::Instance().GetMember(d.id, member); });
        shown[found == 1 && !member.GetIP().empty() ? member.GetIP() : d.ip] = d.id;
    }
    // Views of other members that are not displayed close; this PC's view stays.
    for (QMdiSubWindow* w : m_area->subWindowList()) {
        auto* view = qobject_cast<CMemberView*>(w->widget());
        if (view != nullptr && !view->IsThisPc() && shown.count(view->MemberIp()) == 0)
            w->close();
    }
    // Displayed members whose views are open count as opened; the others open once found.
    m_openedDisplay.clear();
    for (QMdiSubWindow* w : m_area->subWindowList()) {
        auto* view = qobject_cast<CMemberView*>(w->widget());
        const auto it = view != nullptr ? shown.find(view->MemberIp()) : shown.end();
        if (it != shown.end() && !view->IsThisPc())
            m_openedDisplay.insert(it->second);
    }
    OpenDisplayedViews();
}

void CTrovMainFrame::ShowDisplayListDialog() {
    CDisplayListDialog dialog(m_session, m_display, m_session.SoftwareType() == 1, this);
    if (dialog.exec() == QDialog::Accepted)
        SetDisplayList(dialog.Chosen());
}

void CTrovMainFrame::ShowMembersByAddress() {
    CMembersDialog dialog(m_session, this);
    dialog.exec();
}

void CTrovMainFrame::ShowJoinSettings() {
    CFirstStartDialog dialog(CFirstStartDialog::Form::Change, m_session.Home(), nullptr, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QMessageBox box(QMessageBox::Question, UiText(kTextJoinCaption), UiText(kTextRestart),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setObjectName("Yes");
    box.button(QMessageBox::No)->setObjectName("No");
    if (box.exec() != QMessageBox::Yes)
        return;
    // Closed as File > Exit does; the program quits (and starts again) once the session has
    // shut down off the GUI thread.
    m_bRestart = true;
    if (CloseProcedure())
        m_bQuitWhenClosed = true;
    else
        m_bRestart = false;  // the user kept the program
}

void CTrovMainFrame::ShowHelp() {
    OpenHelp(this);
}

}  // namespace TrovGui
