// The main window: members list, view area, status bar, tray icon, close procedure.
#include "app/gui/MainFrame.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>

#include "app/fileops/FileOpeMgr.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/GuiText.h"
#include "app/gui/JobProgressWindow.h"
#include "app/gui/MemberView.h"
#include "app/gui/SessionBridge.h"
#include "app/session/Session.h"
#include "core/store/MemberManager.h"

namespace TrovGui {

namespace {
constexpr uint32_t kTextCaption = 10040;
constexpr uint32_t kTextJobsRunning = 10039;
constexpr uint32_t kTextPeerActive = 10138;
constexpr uint32_t kTextMembers = 10958;
constexpr uint32_t kTextShow = 10959;
constexpr uint32_t kTextExit = 10960;
constexpr uint32_t kTextTabbed = 10961;
constexpr int kMinWidth = 696;
constexpr int kMinHeight = 373;

}  // namespace

CTrovMainFrame::CTrovMainFrame(TrovApp::CSession& session, CSessionBridge& bridge,
                               CDialogAsker& asker, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_bridge(bridge), m_asker(asker) {
    setWindowTitle(UiText(kTextCaption));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(1100, 680);
    m_area = new QMdiArea(this);
    m_area->setObjectName("views");
    setCentralWidget(m_area);

    m_members = new QListWidget;
    m_members->setObjectName("members");
    auto* dock = new QDockWidget(UiText(kTextMembers), this);
    dock->setObjectName("membersDock");
    dock->setWidget(m_members);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    resizeDocks({dock}, {190}, Qt::Horizontal);

    m_connection = new QLabel;
    m_connection->setObjectName("connection");
    statusBar()->addPermanentWidget(m_connection);

    BuildMenus();
    BuildTray();
    m_asker.SetParentWindow(this);

    connect(m_members, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        OpenMemberView(item->data(Qt::UserRole).toString(),
                       item->data(Qt::UserRole + 2).toString());
    });
    connect(&m_bridge, &CSessionBridge::membersChanged, this, &CTrovMainFrame::RefreshMembers);
    connect(&m_bridge, &CSessionBridge::discoveryEnded, this, &CTrovMainFrame::RefreshMembers);
    connect(&m_bridge, &CSessionBridge::connectionChanged, this,
            &CTrovMainFrame::RefreshConnectionDisplay);
    connect(&m_bridge, &CSessionBridge::showRequested, this, &CTrovMainFrame::BringToFront);
    // Every file job has its progress window while it runs; the views list again at its end.
    connect(&m_bridge, &CSessionBridge::jobStarted, this, [this](quint64 id, int kind) {
        auto* w = new CJobProgressWindow(id, static_cast<TrovApp::JobKind>(kind), this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        connect(w, &CJobProgressWindow::cancelRequested, this, [this](quint64 job) {
            if (TrovApp::CFileOpeMgr* jobs = m_session.FileOperations())
                jobs->CancelJob(job);
        });
        m_progress[id] = w;
        w->show();
    });
    connect(&m_bridge, &CSessionBridge::jobProgress, this, [this](const TrovApp::JobProgress& p) {
        if (CJobProgressWindow* w = ProgressWindow(p.jobId))
            w->Show(p);
    });
    connect(&m_bridge, &CSessionBridge::jobEnded, this, [this](const TrovApp::JobEnd& e) {
        if (CJobProgressWindow* w = ProgressWindow(e.jobId))
            w->close();
        m_progress.erase(e.jobId);
        for (QMdiSubWindow* sub : m_area->subWindowList()) {
            if (auto* view = qobject_cast<CMemberView*>(sub->widget()))
                view->Refresh();
        }
    });
    connect(&m_bridge, &CSessionBridge::message, this, [this](const TrovApp::UserMessage& m) {
        QMessageBox box(m.error ? QMessageBox::Critical : QMessageBox::Information,
                        m.captionId ? UiText(m.captionId) : UiText(kTextCaption),
                        QString::fromStdString(m.text), QMessageBox::Ok, this);
        box.exec();
    });
    RefreshMembers();
    RefreshConnectionDisplay();
}

CTrovMainFrame::~CTrovMainFrame() = default;

void CTrovMainFrame::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* exit = file->addAction(UiText(kTextExit));
    exit->setObjectName("exit");
    connect(exit, &QAction::triggered, this, &QWidget::close);
    QMenu* view = menuBar()->addMenu(tr("&View"));
    QAction* tabbed = view->addAction(UiText(kTextTabbed));
    tabbed->setObjectName("tabbedViews");
    tabbed->setCheckable(true);
    connect(tabbed, &QAction::toggled, this, [this](bool on) {
        m_area->setViewMode(on ? QMdiArea::TabbedView : QMdiArea::SubWindowView);
    });
}

void CTrovMainFrame::BuildTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;  // a plain window where the desktop has no tray
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setToolTip(windowTitle());
    auto* menu = new QMenu(this);
    connect(menu->addAction(UiText(kTextShow)), &QAction::triggered, this,
            &CTrovMainFrame::BringToFront);
    connect(menu->addAction(UiText(kTextExit)), &QAction::triggered, this, &QWidget::close);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            BringToFront();
    });
    m_tray->show();
}

void CTrovMainFrame::BringToFront() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void CTrovMainFrame::RefreshMembers() {
    std::vector<TrovCore::CMember> members;
    m_session.Run([&] { return TrovCore::CMemberManager::Instance().GetAllMembers(members); });
    m_members->clear();
    for (const TrovCore::CMember& m : members) {
        auto* item = new QListWidgetItem(QString::fromStdString(m.GetName()) + "  (" +
                                         QString::fromStdString(m.GetIP()) + ")");
        item->setData(Qt::UserRole, QString::fromStdString(m.GetIP()));
        item->setData(Qt::UserRole + 1, QString::fromStdString(m.GetID()));
        item->setData(Qt::UserRole + 2, QString::fromStdString(m.GetName()));
        if (m.GetOnlineStatus() == 0)
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
        m_members->addItem(item);
    }
}

void CTrovMainFrame::RefreshConnectionDisplay() {
    const std::string address = m_session.MemberAddress();
    m_connection->setText(QString::fromStdString(address));
}

CJobProgressWindow* CTrovMainFrame::ProgressWindow(quint64 jobId) const {
    const auto it = m_progress.find(jobId);
    return it == m_progress.end() ? nullptr : it->second;
}

QString CTrovMainFrame::MemberName(const QString& ip) const {
    for (int i = 0; i < m_members->count(); ++i) {
        if (m_members->item(i)->data(Qt::UserRole).toString() == ip)
            return m_members->item(i)->data(Qt::UserRole + 2).toString();
    }
    return ip;
}

CMemberView* CTrovMainFrame::OpenMemberView(const QString& ip, const QString& name) {
    // This PC's own member is reached at its loopback server.
    std::string address = ip.toStdString();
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
    QMdiSubWindow* window = m_area->addSubWindow(view);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowIcon(style()->standardIcon(QStyle::SP_DirIcon));
    window->show();
    // Side by side, so that every open member shows.
    if (m_area->viewMode() == QMdiArea::SubWindowView)
        m_area->tileSubWindows();
    view->Navigate(std::string());
    return view;
}

bool CTrovMainFrame::Confirm(uint32_t textId) {
    QMessageBox box(QMessageBox::Warning, UiText(kTextCaption), UiText(textId),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setObjectName("Yes");
    box.button(QMessageBox::No)->setObjectName("No");
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool CTrovMainFrame::CloseProcedure() {
    if (m_bClosing)
        return true;
    TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    if (jobs != nullptr && jobs->JobCount() != 0 && !Confirm(kTextJobsRunning))
        return false;
    if (m_session.HasActivePeerConnection() && !Confirm(kTextPeerActive))
        return false;
    m_bClosing = true;
    setEnabled(false);
    if (m_tray)
        m_tray->hide();
    hide();
    m_session.Shutdown();  // cancels the file jobs first, then stops everything in order
    return true;
}

void CTrovMainFrame::closeEvent(QCloseEvent* event) {
    if (!CloseProcedure()) {
        event->ignore();
        return;
    }
    event->accept();
    QApplication::quit();
}

}  // namespace TrovGui
