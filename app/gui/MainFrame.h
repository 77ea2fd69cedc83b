// CTrovMainFrame: the main window. Its client area is a multiple-document area for the member
// views (tabbed mode is a view option); a dock lists the members discovery found, online or
// not; the status bar shows this PC's member address; the tray icon (where the desktop has a
// tray) brings the window back and offers exit. It only shows and asks: everything slow runs
// in the session, and the session's events arrive through the bridge as queued signals.
//
// Closing runs the close procedure: a question when file jobs run, another when a member is
// using this PC's files, then the jobs are cancelled and the session shuts down in order, off
// the GUI thread, while a small window says the program is closing (MainFrameClosing.cpp).
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "app/member/DisplayList.h"

class QListWidget;
class QListWidgetItem;
class QMdiArea;
class QLabel;
class QSystemTrayIcon;

namespace TrovApp {
class CSession;
class CConnectMethodChange;
}

namespace TrovGui {

class CSessionBridge;
class CDialogAsker;
class CChatCenter;
class CDataToMultiUsersDlg;
struct ChosenMember;

class CTrovMainFrame : public QMainWindow {
    Q_OBJECT
public:
    CTrovMainFrame(TrovApp::CSession& session, CSessionBridge& bridge, CDialogAsker& asker,
                   QWidget* parent = nullptr);
    ~CTrovMainFrame() override;

    // Brings the window to the front (the tray icon, a second start of the program).
    void BringToFront();
    // Reads the member store again into the members list.
    void RefreshMembers();
    // Refreshes the status bar's connection text (the connection method and this PC's
    // address); a changed method closes the other members' views and reads the members
    // afresh, and without an easy network the chat and send windows close.
    void RefreshConnectionDisplay();
    // The connection-method change started (true) or ended (false).
    void OnConnectMethodChange(bool running);
    // Tools > Wi-Fi Setup...: the setup dialog; OK starts the change.
    void ShowWifiSetup();
    // The send window, pre-filled (either list may be empty), shown in front.
    CDataToMultiUsersDlg* OpenSendWindow(const QStringList& files,
                                         const std::vector<ChosenMember>& members);
    CChatCenter* Chat() const { return m_chat; }
    // The text of the last tray notification (also when the desktop has no tray).
    QString LastNotice() const { return m_strLastNotice; }

    // The member's name as the members list shows it (its address when it is not listed).
    QString MemberName(const QString& ip) const;
    // Opens a view of the member's drive (or shows the one already open) at its top folder.
    class CMemberView* OpenMemberView(const QString& ip, const QString& name);

    // The account settings dialog; the members list shows the change.
    void ShowAccountSettings();
    void ShowTabOrder();
    // This PC's boxes bar (null while its view is not open).
    class CBoxesBar* BoxesBar() const;
    // The device's attachment no longer fits the mode: shut down, say why, exit with -1.
    void OnDeviceFatal(quint32 textId);

    // The close procedure's questions, then the shutdown (begun here, ended off the GUI
    // thread: closed() follows); false when the user keeps the program.
    bool CloseProcedure();
    bool IsClosing() const { return m_bClosing; }
    // The session has shut down after closing began.
    bool IsClosed() const { return m_bClosed; }

    // After a successful start (MainFrameStart.cpp): this PC's view, the views of the display
    // list (each as soon as discovery finds its member), and the user guide once when the
    // first start asked for it (CONFIRM_CALLHELP).
    void OnStarted();
    // This PC's own view (opened when it is not open).
    class CMemberView* ShowThisPcView();
    // The display list in force, and a new one: saved (kept across starts), put in the member
    // store, the views of other members closed and opened to match.
    const std::vector<TrovApp::DisplayedMember>& DisplayList() const { return m_display; }
    void SetDisplayList(std::vector<TrovApp::DisplayedMember> members);
    // View > Choose Members..., Tools > Members... (the fixed set-up), Tools > How This PC
    // Joins..., Help > User Guide (F1).
    void ShowDisplayListDialog();
    void ShowMembersByAddress();
    void ShowJoinSettings();
    void ShowHelp();
    // The user chose to restart the program (a new way of joining takes effect then).
    bool RestartRequested() const { return m_bRestart; }

    QListWidget* MembersList() const { return m_members; }
    // The progress window of a running job (null when none is open for it).
    class CJobProgressWindow* ProgressWindow(quint64 jobId) const;
    QMdiArea* ViewArea() const { return m_area; }
    // The member view the user works in (the active one, else the last opened).
    class CMemberView* CurrentView() const;

signals:
    // Closing has ended: the session has shut down.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Files dropped on a member of the members list go to the send window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildTray();
    // The first-start, guide and member commands (MainFrameStart.cpp).
    void BuildStartCommands();
    // Opens the views of displayed members that discovery has found and that were not opened
    // in this run yet.
    void OpenDisplayedViews();
    void AddBoxesBar(class CMemberView* view);
    // Asks a yes/no question with the program's caption; true for yes.
    bool Confirm(uint32_t textId);
    // The Tools entries for chat, sending, the receive box, Wi-Fi and the disk format, the
    // members list's context menu and its drops (MainFrameTools.cpp).
    void BuildConnectionTools();
    void ShowMemberMenu(const QPoint& pos);
    // The member of the members list at pos, unless it is this PC.
    QListWidgetItem* OtherMemberAt(const QPoint& pos) const;
    void SetConnectionCommandsEnabled(bool enabled);
    void CloseConnectionWindows();
    // Stops the connection change and closes the chat and send windows (before shutdown).
    void StopConnectionWork();
    void Notify(const QString& title, const QString& text);
    // Closes every member view (their commands stop at once).
    void CloseViews();
    // Shows the closing window and runs the session's shutdown (after releasing the device's
    // disk when asked) on a thread of its own; then done runs on the GUI thread.
    void ShutDownInBackground(bool releaseDisk, std::function<void()> done);

    TrovApp::CSession& m_session;
    CSessionBridge& m_bridge;
    CDialogAsker& m_asker;
    QMdiArea* m_area = nullptr;
    QListWidget* m_members = nullptr;
    QLabel* m_connection = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    class QDockWidget* m_membersDock = nullptr;
    class QToolBar* m_toolBar = nullptr;
    class QMenu* m_tools = nullptr;
    class QMenu* m_viewMenu = nullptr;
    class QMenu* m_helpMenu = nullptr;
    std::vector<TrovApp::DisplayedMember> m_display;
    std::set<std::string> m_openedDisplay;  // displayed ids whose view this run opened
    bool m_bRestart = false;
    class CMonitorWindow* m_monitorWindow = nullptr;
    CChatCenter* m_chat = nullptr;
    std::vector<QPointer<CDataToMultiUsersDlg>> m_sendWindows;
    std::unique_ptr<TrovApp::CConnectMethodChange> m_connectChange;
    QList<class QAction*> m_connectionCommands;  // need a network: chat, send
    class QAction* m_wifiSetup = nullptr;
    int m_nShownMethod = -1;  // the connection method shown (-1: none yet)
    QString m_strShownMethod;
    int m_nTargetMethod = 0;  // where the change under way goes
    bool m_bConnectionChange = false;
    QString m_strLastNotice;
    bool m_bClosing = false;
    bool m_bClosed = false;
    bool m_bQuitWhenClosed = false;  // closed by the window: the program ends then
    class CClosingWindow* m_closingWindow = nullptr;
    std::thread m_closer;  // the shutdown while closing
    bool m_bUnmountOnExit = false;  // "Exit and Unmount the Device" was chosen
    std::map<quint64, class CJobProgressWindow*> m_progress;
};

}  // namespace TrovGui
