// The main window: members list, view area, status bar, tray icon, close procedure.
#include "app/gui/MainFrame.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolBar>

#include <algorithm>

#include "app/fileops/FileOpeMgr.h"
#include "app/gui/AboutDialog.h"
#include "app/gui/AccountSettingsDialog.h"
#include "app/gui/BoxesBar.h"
#include "app/gui/ColorPalette.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/DiskInfoDialog.h"
#include "app/gui/GuiText.h"
#include "app/gui/JobProgressWindow.h"
#include "app/gui/MemberView.h"
#include "app/gui/MonitorWindow.h"
#include "app/gui/NewVersionDialog.h"
#include "app/gui/SessionBridge.h"
#include "app/gui/TabOrderDialog.h"
#include "app/monitor/ConnectionMonitor.h"
#include "app/session/Session.h"
#include "app/wifi/ConnectMethodChange.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "util/config/IniFile.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {
// Text ids handed to UiText for captions, menus, member figures and commands.
constexpr uint32_t kTextCaption = 10040;
constexpr uint32_t kTextTitleUsb = 10069, kTextTitleWifi = 10070;
constexpr uint32_t kTextThisPc = 11120, kTextSignal = 11121, kTextDisk = 11122;
constexpr uint32_t kCmdShowHidden = 35550;
constexpr uint32_t kTextMembers = 10958;
constexpr uint32_t kTextShow = 10959;
constexpr uint32_t kTextExit = 10960;
constexpr uint32_t kTextTabbed = 10961;
constexpr uint32_t kTextFileMenu = 10964, kTextViewMenu = 10965, kTextToolsMenu = 10966;
constexpr uint32_t kTextEditMenu = 10967;
constexpr uint32_t kCmdNaviBar = 32976, kCmdToolBar = 32977, kCmdRefreshAll = 33003;
constexpr uint32_t kCmdAccount = 33005, kCmdBoxes = 33009, kCmdNewBox = 32983;
constexpr uint32_t kCmdTabOrder = 32985, kCmdDiskInfo = 33012;
constexpr uint32_t kCmdExitUnmount = 32838;
constexpr uint32_t kCmdHelp = 35010, kCmdAbout = 35011;

// The main window's smallest size; the first size set below is larger.
constexpr int kMinWidth = 696;
constexpr int kMinHeight = 373;

}  // namespace

CTrovMainFrame::CTrovMainFrame(TrovApp::CSession& session, CSessionBridge& bridge,
                               CDialogAsker& asker, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_bridge(bridge), m_asker(asker) {
    // The title by mode: the device on USB (or the fixed set-up), or over Wi-Fi.
    setWindowTitle(UiText(m_session.SoftwareType() == 1 ? kTextTitleWifi : kTextTitleUsb));
    // The icon and title are set before BuildTray, which copies windowIcon() and windowTitle()
    // into the tray icon.
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(1100, 680);
    m_area = new QMdiArea(this);
    m_area->setObjectName("views");
    setCentralWidget(m_area);

    m_members = new QListWidget;
    m_members->setObjectName("members");
    auto* dock = new QDockWidget(UiText(kTextMembers), this);
    m_membersDock = dock;
    dock->setObjectName("membersDock");
    dock->setWidget(m_members);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    // Gives the members dock a starting width of 190 pixels.
    resizeDocks({dock}, {190}, Qt::Horizontal);

    m_connection = new QLabel;
    m_connection->setObjectName("connection");
    statusBar()->addPermanentWidget(m_connection);

    // This order is needed: BuildMenus uses m_area and m_membersDock, which exist by now, and
    // BuildTray reads the icon and title set above.
    BuildMenus();
    BuildTray();
    BuildConnectionTools();
    BuildStartCommands();
    m_asker.SetParentWindow(this);

    // An activated row carries the member's IP in UserRole and its name in UserRole + 2, both put
    // there by RefreshMembers.
    connect(m_members, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        OpenMemberView(item->data(Qt::UserRole).toString(),
                       item->data(Qt::UserRole + 2).toString());
    });
    // The list is rebuilt both when members change and when discovery ends.
    connect(&m_bridge, &CSessionBridge::membersChanged, this, &CTrovMainFrame::RefreshMembers);
    connect(&m_bridge, &CSessionBridge::discoveryEnded, this, &CTrovMainFrame::RefreshMembers);
    connect(&m_bridge, &CSessionBridge::connectionChanged, this,
            &CTrovMainFrame::RefreshConnectionDisplay);
    connect(&m_bridge, &CSessionBridge::showRequested, this, &CTrovMainFrame::BringToFront);
    connect(&m_bridge, &CSessionBridge::deviceFatal, this, &CTrovMainFrame::OnDeviceFatal);
    // The connection monitor's waiting and progress window; its Cancel ends the waiting.
    m_monitorWindow = new CMonitorWindow(
        m_bridge,
        [this] {
            // Monitor() may be null; Cancel then does nothing.
            if (TrovApp::CConnectionMonitor* monitor = m_session.Monitor())
                monitor->CancelWaiting();
        },
        this);
    // The check after start-up found a newer version.
    connect(
        &m_bridge, &CSessionBridge::newVersion, this, [this](const TrovApp::VersionPair& versions) {
            CNewVersionDialog dialog(versions, static_cast<int>(m_session.SoftwareType()), this);
            dialog.exec();
        });
    // Every file job has its progress window while it runs; the views list again at its end.
    connect(&m_bridge, &CSessionBridge::jobStarted, this, [this](quint64 id, int kind) {
        // One window per job, kept in m_progress by its id. WA_DeleteOnClose makes the close() at
        // the job's end destroy it, which is why jobEnded erases the entry in the same step.
        auto* w = new CJobProgressWindow(id, static_cast<TrovApp::JobKind>(kind), this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        connect(w, &CJobProgressWindow::cancelRequested, this, [this](quint64 job) {
            if (TrovApp::CFileOpeMgr* jobs = m_session.FileOperations())
                jobs->CancelJob(job);
        });
        m_progress[id] = w;
        w->show();
    });
    // A report for a job that has no window (unknown, or already ended) is ignored.
    connect(&m_bridge, &CSessionBridge::jobProgress, this, [this](const TrovApp::JobProgress& p) {
        if (CJobProgressWindow* w = ProgressWindow(p.jobId))
            w->Show(p);
    });
    // The window is closed, its entry removed, and then every open member view is told of the end
    // so it can list again.
    connect(&m_bridge, &CSessionBridge::jobEnded, this, [this](const TrovApp::JobEnd& e) {
        if (CJobProgressWindow* w = ProgressWindow(e.jobId))
            w->close();
        m_progress.erase(e.jobId);
        for (QMdiSubWindow* sub : m_area->subWindowList()) {
            if (auto* view = qobject_cast<CMemberView*>(sub->widget()))
                view->OnJobEnded(e);
        }
    });
    connect(&m_bridge, &CSessionBridge::message, this, [this](const TrovApp::UserMessage& m) {
        // A captionId of zero uses the default caption. Plain text keeps markup-like characters in
        // the message from being read as rich text.
        QMessageBox box(m.error ? QMessageBox::Critical : QMessageBox::Information,
                        m.captionId ? UiText(m.captionId) : UiText(kTextCaption),
                        QString::fromStdString(m.text), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    // The list and connection display are filled once here, before any signal from the bridge has
    // come.
    RefreshMembers();
    RefreshConnectionDisplay();
}

// The active subwindow if there is one, else the last one in creation order (the newest). Null
// when no view is open or the widget is not a member view.
CMemberView* CTrovMainFrame::CurrentView() const {
    QMdiSubWindow* sub = m_area->activeSubWindow();
    if (sub == nullptr && !m_area->subWindowList().isEmpty())
        sub = m_area->subWindowList().last();
    return sub != nullptr ? qobject_cast<CMemberView*>(sub->widget()) : nullptr;
}

// The menus and the tool bar. The file commands act on the active member view: they run the
// view's own action of that name, so menu, tool bar, context menu and keys do the same.
void CTrovMainFrame::BuildMenus() {
    // The menus appear on the bar in this order: File, Edit, View, Tools, then Help, which is
    // added at the end.
    QMenu* file = menuBar()->addMenu(UiText(kTextFileMenu));
    QMenu* edit = menuBar()->addMenu(UiText(kTextEditMenu));
    QMenu* view = menuBar()->addMenu(UiText(kTextViewMenu));
    m_viewMenu = view;
    m_tools = menuBar()->addMenu(UiText(kTextToolsMenu));
    m_toolBar = addToolBar(UiText(kCmdToolBar));
    m_toolBar->setObjectName("toolBar");
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(22, 22));
    // action is the object name of the view's own QAction, label a text id, menu the menu that
    // gets the command, onToolBar whether the tool bar shows it too.
    struct ViewCommand {
        const char* action;
        uint32_t label;
        QStyle::StandardPixmap icon;
        QMenu* menu;
        bool onToolBar;
    };
    const ViewCommand commands[] = {
        {"backKey", 32967, QStyle::SP_ArrowBack, view, true},
        {"forwardKey", 32968, QStyle::SP_ArrowForward, view, true},
        {"upKey", 33002, QStyle::SP_ArrowUp, view, true},
        {"refresh", 33018, QStyle::SP_BrowserReload, view, true},
        {"newFolder", 32958, QStyle::SP_FileDialogNewFolder, file, true},
        {"open", 32960, QStyle::SP_DialogOpenButton, file, false},
        {"openWith", 32961, QStyle::SP_DialogOpenButton, file, false},
        {"shortcut", 32971, QStyle::SP_FileLinkIcon, file, false},
        {"properties", 32965, QStyle::SP_FileDialogInfoView, file, true},
        {"cut", 32969, QStyle::SP_DialogDiscardButton, edit, false},
        {"copy", 32957, QStyle::SP_FileIcon, edit, true},
        {"paste", 32970, QStyle::SP_DialogSaveButton, edit, true},
        {"copyTo", 32972, QStyle::SP_FileIcon, edit, false},
        {"moveTo", 32973, QStyle::SP_FileIcon, edit, false},
        {"delete", 32963, QStyle::SP_TrashIcon, edit, true},
        {"rename", 32964, QStyle::SP_FileIcon, edit, false},
        {"selectAll", 32974, QStyle::SP_FileIcon, edit, false},
        {"invertSelection", 32975, QStyle::SP_FileIcon, edit, false},
        {"find", 32959, QStyle::SP_FileDialogContentsView, edit, true},
    };
    // The view's action is looked up when the command is triggered, not when it is built, so each
    // command follows whichever view is current. With no view, or a view lacking that action, it
    // does nothing. The "frame_" prefix keeps the frame's own action names apart from the views'
    // names.
    for (const ViewCommand& c : commands) {
        auto* a = new QAction(style()->standardIcon(c.icon), UiText(c.label), this);
        a->setObjectName(QString("frame_") + c.action);
        const std::string name = c.action;
        connect(a, &QAction::triggered, this, [this, name] {
            if (CMemberView* v = CurrentView()) {
                if (auto* own = v->findChild<QAction*>(QString::fromStdString(name)))
                    own->trigger();
            }
        });
        c.menu->addAction(a);
        if (c.onToolBar)
            m_toolBar->addAction(a);
    }
    file->addSeparator();
    // USB mode: leave and let the device go (its disk released and powered off).
    if (m_session.SoftwareType() == 0 && !m_session.Global().strUsbDiskId.empty()) {
        QAction* unmount = file->addAction(UiText(kCmdExitUnmount));
        unmount->setObjectName("exitUnmount");
        connect(unmount, &QAction::triggered, this, [this] {
            // The flag is set before close() so it is already in place while the close is handled.
            // close() returns false when the close is refused, and the flag is then cleared so a
            // later plain Exit does not unmount.
            m_bUnmountOnExit = true;
            if (!close())
                m_bUnmountOnExit = false;  // the user kept the program
        });
    }
    QAction* exit = file->addAction(UiText(kTextExit));
    exit->setObjectName("exit");
    exit->setShortcut(QKeySequence::Quit);
    connect(exit, &QAction::triggered, this, &QWidget::close);

    view->addSeparator();
    // Asks the session for fresh members, then relists every open member view.
    QAction* refreshAll = view->addAction(UiText(kCmdRefreshAll));
    connect(refreshAll, &QAction::triggered, this, [this] {
        m_session.RefreshMembers();
        for (QMdiSubWindow* sub : m_area->subWindowList()) {
            if (auto* v = qobject_cast<CMemberView*>(sub->widget()))
                v->Refresh();
        }
    });
    // The dock's and tool bar's own show/hide actions are reused, so their check marks follow the
    // real state; only their texts are replaced.
    QAction* toolBar = m_toolBar->toggleViewAction();
    toolBar->setText(UiText(kCmdToolBar));
    view->addAction(toolBar);
    QAction* members = m_membersDock->toggleViewAction();
    members->setText(UiText(kCmdNaviBar));
    view->addAction(members);
    // Kept across starts in Misc.ini ("SHOW_HIDDEN", a key of this system).
    const std::string ini = m_session.Home() + "Misc.ini";
    // Read once when the menus are built; any non-zero value means hidden items are shown.
    CMemberView::SetShowHidden(TrovUtil::CIniFile::GetProfileInt("MISC", "SHOW_HIDDEN", 0, ini) !=
                               0);
    QAction* hidden = view->addAction(UiText(kCmdShowHidden));
    hidden->setObjectName("showHidden");
    hidden->setCheckable(true);
    hidden->setChecked(CMemberView::ShowHidden());
    // The shared setting is applied first, so a failed write only logs and the choice still holds
    // until the program ends. Every open view then lists again with the new setting.
    connect(hidden, &QAction::toggled, this, [this, ini](bool on) {
        CMemberView::SetShowHidden(on);
        if (!TrovUtil::CIniFile::WriteProfileString("MISC", "SHOW_HIDDEN", on ? "1" : "0", ini))
            TROV_LOG_ERROR("SHOW_HIDDEN could not be written to %s", ini.c_str());
        for (QMdiSubWindow* sub : m_area->subWindowList()) {
            if (auto* v = qobject_cast<CMemberView*>(sub->widget()))
                v->Refresh();
        }
    });
    // Not saved: the area starts in its default sub-window mode and the item starts unchecked.
    QAction* tabbed = view->addAction(UiText(kTextTabbed));
    tabbed->setObjectName("tabbedViews");
    tabbed->setCheckable(true);
    connect(tabbed, &QAction::toggled, this, [this](bool on) {
        m_area->setViewMode(on ? QMdiArea::TabbedView : QMdiArea::SubWindowView);
    });

    view->addAction(UiText(kCmdTabOrder), this, &CTrovMainFrame::ShowTabOrder)
        ->setObjectName("tabOrder");
    m_tools->addAction(UiText(kCmdAccount), this, &CTrovMainFrame::ShowAccountSettings)
        ->setObjectName("accountSettings");
    m_tools->addSeparator();
    // BoxesBar() is null while no view of this PC is open, and the two box commands then do
    // nothing.
    m_tools->addAction(UiText(kCmdNewBox), this, [this] {
        if (CBoxesBar* bar = BoxesBar())
            bar->ShowNewBoxDialog();
    });
    m_tools->addAction(UiText(kCmdBoxes), this, [this] {
        if (CBoxesBar* bar = BoxesBar())
            bar->ShowSelectDialog();
    });
    m_tools->addAction(UiText(kCmdDiskInfo), this, [this] {
        CDiskInfoDialog dialog(m_session, this);
        dialog.exec();
    });
    QMenu* help = menuBar()->addMenu(UiText(kCmdHelp));
    m_helpMenu = help;
    QAction* about = help->addAction(UiText(kCmdAbout));
    about->setObjectName("about");
    connect(about, &QAction::triggered, this, [this] {
        CAboutDialog dialog(m_session, this);
        dialog.exec();
    });
}

void CTrovMainFrame::BuildTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;  // a plain window where the desktop has no tray
    // The tray icon takes the window icon and title set in the constructor.
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setToolTip(windowTitle());
    auto* menu = new QMenu(this);
    connect(menu->addAction(UiText(kTextShow)), &QAction::triggered, this,
            &CTrovMainFrame::BringToFront);
    connect(menu->addAction(UiText(kTextExit)), &QAction::triggered, this, &QWidget::close);
    m_tray->setContextMenu(menu);
    // Only a plain click (Trigger) brings the window up; the context menu handles the other
    // clicks.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            BringToFront();
    });
    m_tray->show();
}

// A minimized window is restored with showNormal(); a hidden one, for example left in the tray, is
// shown. Then it is raised and given the focus.
void CTrovMainFrame::BringToFront() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

// Each member with its colour, name and address; online ones also with their signal level
// and their drive's free and total size, offline ones greyed. This PC is always listed,
// first, also before discovery has found it.
void CTrovMainFrame::RefreshMembers() {
    // While the program is closing, member updates no longer rebuild the list.
    if (m_bClosing)
        return;
    std::vector<TrovCore::CMember> members;
    TrovCore::CUser user;
    // The user record and the member list are both read inside the session's Run call; the
    // lambda's result is what Run is handed.
    m_session.Run([&] {
        user = TrovCore::CUserManager::Instance().GetUser();
        return TrovCore::CMemberManager::Instance().GetAllMembers(members);
    });
    const std::string self = m_session.MemberAddress();
    // A member is this PC when its IP equals this PC's member address (once known) or the loopback
    // address.
    const auto isSelf = [&](const TrovCore::CMember& m) {
        return (!self.empty() && m.GetIP() == self) || m.GetIP() == m_session.LoopbackAddress();
    };
    // Example: [A, me, B] is rotated to [me, A, B], and the other members keep their order. When
    // this PC is missing, a member built from the user's own record, marked online, is put first
    // instead.
    auto selfAt = std::find_if(members.begin(), members.end(), isSelf);
    if (selfAt == members.end()) {
        TrovCore::CMember me;
        me.SetID(user.GetID());
        me.SetName(user.GetName());
        me.SetIP(self.empty() ? m_session.LoopbackAddress() : self);
        me.SetTabColorIndex(user.GetColorIndex());
        me.SetOnlineStatus(1);
        members.insert(members.begin(), me);
    } else {
        std::rotate(members.begin(), selfAt, selfAt + 1);
    }
    m_members->clear();
    for (const TrovCore::CMember& m : members) {
        QString text = QString::fromStdString(m.GetName()) + "  (" +
                       (isSelf(m) ? UiText(kTextThisPc) : QString::fromStdString(m.GetIP())) + ")";
        // Figures are shown only for an online member with a signal level or a disk size; the disk
        // line also needs a total size.
        if (m.GetOnlineStatus() != 0 && m.GetSignalScale() + m.GetDiskTotalSize() != 0) {
            QStringList figures;
            figures << UiText(kTextSignal).replace("%u", QString::number(m.GetSignalScale()));
            if (m.GetDiskTotalSize() != 0) {
                QString disk = UiText(kTextDisk);
                // Short figures: the list is narrow.
                const auto size = [](uint64_t bytes) {
                    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1,
                                                       QLocale::DataSizeTraditionalFormat);
                };
                const QString free = size(m.GetDiskFreeSize());
                // The text's first "%s" takes the free size. The second is searched for after that
                // inserted figure, so the total fills the next "%s": with a text such as "%s of
                // %s", this gives "12.3 GB of 64.0 GB".
                disk.replace(disk.indexOf("%s"), 2, free);
                disk.replace(disk.indexOf("%s", disk.indexOf(free) + free.size()), 2,
                             size(m.GetDiskTotalSize()));
                figures << disk;
            }
            text += "\n" + figures.join("\n");
        }
        auto* item = new QListWidgetItem(text);
        item->setToolTip(text);
        // Row roles: UserRole the IP, +1 the member id, +2 the name, +3 whether it is this PC.
        // itemActivated and MemberName read them back.
        item->setData(Qt::UserRole, QString::fromStdString(m.GetIP()));
        item->setData(Qt::UserRole + 1, QString::fromStdString(m.GetID()));
        item->setData(Qt::UserRole + 2, QString::fromStdString(m.GetName()));
        item->setData(Qt::UserRole + 3, isSelf(m));
        // A 12 by 12 swatch in the member's tab colour is the row's icon.
        QPixmap swatch(12, 12);
        swatch.fill(CColorPalette::ColorOf(m.GetTabColorIndex()));
        item->setIcon(QIcon(swatch));
        if (m.GetOnlineStatus() == 0)
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
        m_members->addItem(item);
    }
}

// Null for a job that has no progress window.
CJobProgressWindow* CTrovMainFrame::ProgressWindow(quint64 jobId) const {
    const auto it = m_progress.find(jobId);
    return it == m_progress.end() ? nullptr : it->second;
}

// Matches the IP stored in the list, which is the member's own address and not the loopback
// address. When no row matches, the IP itself is returned as the name.
QString CTrovMainFrame::MemberName(const QString& ip) const {
    for (int i = 0; i < m_members->count(); ++i) {
        if (m_members->item(i)->data(Qt::UserRole).toString() == ip)
            return m_members->item(i)->data(Qt::UserRole + 2).toString();
    }
    return ip;
}

// The first open view that has a CBoxesBar child; only views of this PC get one, in AddBoxesBar.
CBoxesBar* CTrovMainFrame::BoxesBar() const {
    for (QMdiSubWindow* w : m_area->subWindowList()) {
        if (auto* bar = w->widget()->findChild<CBoxesBar*>())
            return bar;
    }
    return nullptr;
}

// This PC's view shows its boxes beside the list: a box opened there is shown, and a view
// inside a box that went away goes back to the top.
void CTrovMainFrame::AddBoxesBar(CMemberView* view) {
    // The bar is parented to the view, so it goes away with the view.
    auto* bar = new CBoxesBar(m_session, &m_bridge, view);
    bar->setObjectName("boxesBar");
    view->SetSideBar(bar);
    connect(bar, &CBoxesBar::boxActivated, view,
            [view](const QString& box) { view->Navigate(box.toStdString()); });
    connect(bar, &CBoxesBar::receiveBoxActivated, view,
            [this, view] { view->Navigate(m_session.Global().strRecvPath.Value()); });
    connect(&m_bridge, &CSessionBridge::boxRemoved, view, [view](const QString& box) {
        const std::string folder = view->CurrentFolder(), name = box.toStdString();
        // Example: with box "Photos" removed, a view in "Photos\2020" matches the prefix "Photos\"
        // and goes to the top, while one in "PhotosOld" stays. A view already at the top (empty
        // folder) lists the top again.
        if (folder.empty() || folder == name || folder.rfind(name + "\\", 0) == 0)
            view->Navigate(std::string());
    });
    // The box the view is in is marked in the bar.
    connect(view, &CMemberView::listed, bar, [this, view, bar](bool ok) {
        // Only a successful listing moves the mark.
        if (!ok)
            return;
        const std::string folder = view->CurrentFolder();
        const std::string receive = m_session.Global().strRecvPath.Value();
        const bool inReceive =
            !receive.empty() && (folder == receive || folder.rfind(receive + "/", 0) == 0 ||
                                 folder.rfind(receive + "\\", 0) == 0);
        // The box is the folder's part before its first backslash: "Photos\2020" gives "Photos",
        // and a folder without one is taken whole. The receive folder matches with either
        // separator.
        bar->MarkPlace(QString::fromStdString(folder.substr(0, folder.find('\\'))), inReceive);
    });
    // A box change alters only the top level, so only a view at the top lists again.
    connect(&m_bridge, &CSessionBridge::boxesChanged, view, [view] {
        if (view->CurrentFolder().empty())
            view->Refresh();
    });
}

void CTrovMainFrame::ShowAccountSettings() {
    CAccountSettingsDialog dialog(m_session, this);
    // Only an accepted dialog rebuilds the list, so changed account details show in this PC's row.
    if (dialog.exec() == QDialog::Accepted)
        RefreshMembers();
}

// The views in the order the user chooses (the order of the tabs in tabbed mode).
void CTrovMainFrame::ShowTabOrder() {
    // The titles are shown to the user in creation order, the order the tab bar follows.
    QList<QMdiSubWindow*> windows = m_area->subWindowList(QMdiArea::CreationOrder);
    QStringList titles;
    for (QMdiSubWindow* w : windows)
        titles << w->windowTitle();
    CTabOrderDialog dialog(titles, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Re-adding the windows in the chosen order gives the area (and its tab bar) that order.
    QMdiSubWindow* active = m_area->activeSubWindow();
    // Windows are matched by title. Each match is taken out of the list, so two windows with the
    // same title go to two different places in the order.
    for (const QString& title : dialog.Order()) {
        for (QMdiSubWindow* w : windows) {
            if (w->windowTitle() != title)
                continue;
            // Removing and adding again puts the window last in creation order, so going through
            // the chosen order rebuilds the whole order.
            m_area->removeSubWindow(w);
            m_area->addSubWindow(w);
            w->show();
            windows.removeOne(w);
            break;
        }
    }
    // Re-adding changes which window is active, so the one active before is made active again.
    if (active != nullptr)
        m_area->setActiveSubWindow(active);
}

CMemberView* CTrovMainFrame::OpenMemberView(const QString& ip, const QString& name) {
    // This PC's own member is reached at its loopback server.
    std::string address = ip.toStdString();
    // This PC's own address is mapped to loopback before the search, so it finds a view opened
    // from either address, and each member has only one view.
    if (address == m_session.MemberAddress())
        address = m_session.LoopbackAddress();
    for (QMdiSubWindow* w : m_area->subWindowList()) {
        auto* view = qobject_cast<CMemberView*>(w->widget());
        if (view && view->MemberIp() == address) {
            m_area->setActiveSubWindow(w);
            return view;
        }
    }
    auto* view = new CMemberView(m_session, name, address);
    // Only a view that reports being this PC gets the boxes bar.
    if (view->IsThisPc())
        AddBoxesBar(view);
    QMdiSubWindow* window = m_area->addSubWindow(view);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowIcon(style()->standardIcon(QStyle::SP_DirIcon));
    window->show();
    // Side by side, so that every open member shows.
    if (m_area->viewMode() == QMdiArea::SubWindowView)
        m_area->tileSubWindows();
    // An empty folder opens the member's top level.
    view->Navigate(std::string());
    return view;
}

bool CTrovMainFrame::Confirm(uint32_t textId) {
    QMessageBox box(QMessageBox::Warning, UiText(kTextCaption), UiText(textId),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setObjectName("Yes");
    box.button(QMessageBox::No)->setObjectName("No");
    // No is the default, so pressing Enter does not confirm; only the Yes button returns true.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace TrovGui
