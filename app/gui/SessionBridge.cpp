// The session's events re-emitted as signals (queued to the GUI thread by Qt, since they are
// emitted on the session's threads and the receivers live on the GUI thread).
#include "app/gui/SessionBridge.h"

namespace TrovGui {

// Each type a signal carries by value is registered here so that a queued connection, used when
// the emitting session thread differs from the receiver's GUI thread, can copy it into the event;
// an unregistered type cannot be queued. JobKind needs no entry because jobStarted carries it as
// an int.
CSessionBridge::CSessionBridge(QObject* parent) : QObject(parent) {
    qRegisterMetaType<TrovApp::JobProgress>();
    qRegisterMetaType<TrovApp::JobEnd>();
    qRegisterMetaType<TrovApp::UserMessage>();
    qRegisterMetaType<TrovApp::VersionPair>();
    qRegisterMetaType<ChatRecordPtr>();
}

void CSessionBridge::OnStartupProgress(uint32_t textId) {
    emit startupProgress(textId);
}
void CSessionBridge::OnStartupEnded(bool ok, const TrovApp::UserMessage& m) {
    emit startupEnded(ok, m);
}
void CSessionBridge::OnMessage(const TrovApp::UserMessage& m) {
    emit message(m);
}
void CSessionBridge::OnMembersChanged() {
    emit membersChanged();
}
void CSessionBridge::OnDiscoveryEnded(bool cancelled) {
    emit discoveryEnded(cancelled);
}
void CSessionBridge::OnMemberFound(const TrovCore::CMember& m) {
    // The member's fields are turned into QStrings now, while the reference is valid; a queued
    // signal then holds its own copies, not the CMember.
    emit memberFound(QString::fromStdString(m.GetID()), QString::fromStdString(m.GetIP()),
                     QString::fromStdString(m.GetName()));
}
void CSessionBridge::OnConnectionChanged() {
    emit connectionChanged();
}
void CSessionBridge::OnMonitorProgress(uint32_t textId) {
    emit monitorProgress(textId);
}
void CSessionBridge::OnShowRequested() {
    emit showRequested();
}
void CSessionBridge::OnJobStarted(uint64_t jobId, TrovApp::JobKind kind) {
    // The kind goes out as a plain int, so the signal needs no metatype for JobKind; receivers
    // cast it back.
    emit jobStarted(jobId, static_cast<int>(kind));
}
void CSessionBridge::OnJobProgress(const TrovApp::JobProgress& p) {
    emit jobProgress(p);
}
void CSessionBridge::OnJobEnded(const TrovApp::JobEnd& e) {
    emit jobEnded(e);
}
void CSessionBridge::OnBoxRemoved(const std::string& name) {
    emit boxRemoved(QString::fromStdString(name));
}
void CSessionBridge::OnBoxesChanged() {
    emit boxesChanged();
}
void CSessionBridge::OnDeviceFatal(uint32_t textId) {
    emit deviceFatal(textId);
}
void CSessionBridge::OnNewVersion(const TrovApp::VersionPair& versions) {
    emit newVersion(versions);
}
void CSessionBridge::OnChatMessage(std::shared_ptr<const TrovCore::StRecvChatMsg> msg) {
    // The shared pointer travels with the queued signal and keeps the stored record alive until
    // the GUI thread has handled it.
    emit chatMessage(msg);
}
void CSessionBridge::OnConnectMethodChange(bool running) {
    emit connectMethodChange(running);
}

}  // namespace TrovGui
