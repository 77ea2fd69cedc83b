// The main window's end: the close procedure (its questions, then the shutdown), the end
// after the device's attachment stopped fitting the mode, and exit with unmount. The
// session's shutdown waits up to a minute for file jobs to end, and the release of the
// device's disk up to half a minute for the daemon: both run on a thread of their own while
// the closing window shows, so the GUI thread never waits on them.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProcess>
#include <QSystemTrayIcon>

#include "app/fileops/FileOpeMgr.h"
#include "app/gui/ClosingWindow.h"
#include "app/gui/GuiText.h"
#include "app/gui/MainFrame.h"
#include "app/gui/MemberView.h"
#include "app/service/ServiceRecord.h"
#include "app/session/ServiceSender.h"
#include "app/session/Session.h"
#include "app/wifi/ConnectMethodChange.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextJobsRunning = 10039;
constexpr uint32_t kTextPeerActive = 10138;
constexpr uint32_t kTextDeviceCaption = 10202;

// The whole disk of a partition's device file ("/dev/sdb1" gives "/dev/sdb").
QString DiskOf(const std::string& volume) {
    QString disk = QString::fromStdString(volume);
    while (!disk.isEmpty() && disk.back().isDigit())
        disk.chop(1);
    return disk;
}

}  // namespace

CTrovMainFrame::~CTrovMainFrame() {
    // A shutdown under way ends first (the session outlives the window).
    if (m_closer.joinable())
        m_closer.join();
}

void CTrovMainFrame::CloseViews() {
    for (QMdiSubWindow* sub : m_area->subWindowList()) {
        if (qobject_cast<CMemberView*>(sub->widget()) != nullptr) {
            sub->close();
            delete sub;  // now: its commands stop before the session does
        }
    }
}

void CTrovMainFrame::ShutDownInBackground(bool releaseDisk, std::function<void()> done) {
    m_closingWindow = new CClosingWindow(this);
    m_closingWindow->adjustSize();
    m_closingWindow->move(geometry().center() - m_closingWindow->rect().center());
    m_closingWindow->show();
    const std::string volume = releaseDisk ? m_session.Global().strUsbDiskId : std::string();
    TrovApp::CSession* session = &m_session;
    QPointer<CTrovMainFrame> self(this);
    m_closer = std::thread([session, volume, self, done = std::move(done)] {
        if (!volume.empty()) {
            // The daemon releases the device's disk (it may take its whole limit).
            TrovApp::ServiceRecord release;
            release.kind = TrovApp::ServiceRecordKind::DiskRelease;
            release.disk = volume;
            if (!session->Service().Send(release))
                TROV_LOG_ERROR("the device's disk %s was not released", volume.c_str());
        }
        session->Shutdown();  // cancels the file jobs first, then stops everything in order
        QMetaObject::invokeMethod(
            qApp,
            [self, done] {
                if (!self)
                    return;
                self->m_closingWindow->close();
                self->m_bClosed = true;
                done();
                emit self->closed();
            },
            Qt::QueuedConnection);
    });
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
    StopConnectionWork();
    CloseViews();
    hide();
    const bool unmount = m_bUnmountOnExit;
    const QString disk = DiskOf(m_session.Global().strUsbDiskId);
    ShutDownInBackground(unmount, [this, unmount, disk] {
        // The desktop's disk service powers the released device off.
        if (unmount && !QProcess::startDetached("udisksctl", {"power-off", "-b", disk}))
            TROV_LOG_ERROR("udisksctl could not be started to power the device off");
        if (m_bQuitWhenClosed)
            QApplication::quit();
    });
    return true;
}

void CTrovMainFrame::closeEvent(QCloseEvent* event) {
    if (m_bClosed) {
        event->accept();
        return;
    }
    // The window hides now; the program ends once the session has shut down.
    event->ignore();
    if (CloseProcedure())
        m_bQuitWhenClosed = true;
}

// The device was unplugged, or plugged where it must not be: the program ends, saying why.
void CTrovMainFrame::OnDeviceFatal(quint32 textId) {
    if (m_bClosing)
        return;
    m_bClosing = true;
    setEnabled(false);
    StopConnectionWork();
    CloseViews();
    ShutDownInBackground(false, [this, textId] {
        QMessageBox box(QMessageBox::Critical, UiText(kTextDeviceCaption), UiText(textId),
                        QMessageBox::Ok, this);
        box.button(QMessageBox::Ok)->setObjectName("Ok");
        box.exec();
        if (m_tray)
            m_tray->hide();
        hide();
        QApplication::exit(-1);
    });
}

}  // namespace TrovGui
