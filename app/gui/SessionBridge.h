// CSessionBridge: the session's events as Qt signals. The session reports from its own
// threads (start-up, discovery, the monitor, the file jobs); the bridge lives on the GUI
// thread, so every signal reaches the windows queued on that thread, in order, and no window
// code ever runs on a session thread.
#pragma once

#include <QObject>
#include <QString>

#include "app/session/JobEvents.h"
#include "app/session/SessionObserver.h"

Q_DECLARE_METATYPE(TrovApp::JobProgress)
Q_DECLARE_METATYPE(TrovApp::JobEnd)
Q_DECLARE_METATYPE(TrovApp::UserMessage)
Q_DECLARE_METATYPE(TrovApp::VersionPair)
using ChatRecordPtr = std::shared_ptr<const TrovCore::StRecvChatMsg>;
Q_DECLARE_METATYPE(ChatRecordPtr)

namespace TrovGui {

class CSessionBridge : public QObject, public TrovApp::ISessionObserver {
    Q_OBJECT
public:
    explicit CSessionBridge(QObject* parent = nullptr);

    void OnStartupProgress(uint32_t textId) override;
    void OnStartupEnded(bool ok, const TrovApp::UserMessage& message) override;
    void OnMessage(const TrovApp::UserMessage& message) override;
    void OnMembersChanged() override;
    void OnDiscoveryEnded(bool cancelled) override;
    void OnMemberFound(const TrovCore::CMember& member) override;
    void OnConnectionChanged() override;
    void OnMonitorProgress(uint32_t textId) override;
    void OnShowRequested() override;
    void OnJobStarted(uint64_t jobId, TrovApp::JobKind kind) override;
    void OnJobProgress(const TrovApp::JobProgress& progress) override;
    void OnJobEnded(const TrovApp::JobEnd& end) override;
    void OnBoxRemoved(const std::string& name) override;
    void OnBoxesChanged() override;
    void OnDeviceFatal(uint32_t textId) override;
    void OnNewVersion(const TrovApp::VersionPair& versions) override;
    void OnChatMessage(std::shared_ptr<const TrovCore::StRecvChatMsg> msg) override;
    void OnConnectMethodChange(bool running) override;

signals:
    void startupProgress(quint32 textId);
    void startupEnded(bool ok, const TrovApp::UserMessage& message);
    void message(const TrovApp::UserMessage& message);
    void membersChanged();
    void discoveryEnded(bool cancelled);
    // A member answered discovery (it is in the member store; membersChanged follows).
    void memberFound(const QString& id, const QString& ip, const QString& name);
    void connectionChanged();
    void monitorProgress(quint32 textId);
    void showRequested();
    void jobStarted(quint64 jobId, int kind);
    void jobProgress(const TrovApp::JobProgress& progress);
    void jobEnded(const TrovApp::JobEnd& end);
    void boxRemoved(const QString& name);
    void boxesChanged();
    // The member must end: show the text (caption 10202) and quit.
    void deviceFatal(quint32 textId);
    // A newer release exists: show the new-version dialog with these releases.
    void newVersion(const TrovApp::VersionPair& versions);
    // A chat message for this PC's user arrived (already stored in the chat store).
    void chatMessage(const ChatRecordPtr& record);
    // The connection-method change started (true) or ended (false).
    void connectMethodChange(bool running);
};

}  // namespace TrovGui
