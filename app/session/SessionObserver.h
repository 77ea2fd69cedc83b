// TrovApp::ISessionObserver: how a running session tells whoever drives it what happens.
// Start-up, discovery, the connection monitor, the chat receiver and (later) the file jobs
// report here instead of being polled. Every method may be called on any of the session's
// threads; an implementation returns quickly (the desktop program turns each call into a
// queued Qt signal, the headless member and the command-line client print it) and never
// calls back into the session from inside the call.
//
// CObserverList is the fan-out the session keeps: observers are added and removed at any
// time; a removed observer is not called again once RemoveObserver has returned.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/session/JobEvents.h"
#include "app/version/VersionPair.h"
#include "core/protocol/RecvChatMsg.h"
#include "core/store/Member.h"

namespace TrovApp {

// A message the user must see (the message boxes of start-up, the monitor's recovery
// failures): caption and text by catalogue number, and the text as shown (formatted, with
// any detail appended).
struct UserMessage {
    uint32_t captionId = 0;
    uint32_t textId = 0;
    std::string text;
    bool error = true;  // error icon; false for a plain notice
};

class ISessionObserver {
public:
    virtual ~ISessionObserver() = default;

    // Start-up: a progress text of the splash (catalogue number), then the end of start-up.
    // On failure 'message' says why (its text is empty when the sequence ends silently).
    virtual void OnStartupProgress(uint32_t /*textId*/) {}
    virtual void OnStartupEnded(bool /*ok*/, const UserMessage& /*message*/) {}
    // A message box of a running session (monitor recovery, server restart).
    virtual void OnMessage(const UserMessage& /*message*/) {}

    // The member store changed (a discovery pass added members or emptied the store).
    virtual void OnMembersChanged() {}
    // A discovery pass ended: normally, cancelled, or without candidates.
    virtual void OnDiscoveryEnded(bool /*cancelled*/) {}
    // A member answered and was put into the store (a pass reports each as its answer comes,
    // before the OnMembersChanged of that change; so does a member found on the local
    // network between passes).
    virtual void OnMemberFound(const TrovCore::CMember& /*member*/) {}

    // The connection display must be refreshed (mode, SSIDs or addresses changed).
    virtual void OnConnectionChanged() {}
    // The monitor's waiting or progress window: its text (catalogue number), or 0 when the
    // window closes.
    virtual void OnMonitorProgress(uint32_t /*textId*/) {}

    // A chat message was received and stored; the record is shared, nobody may change it.
    virtual void OnChatMessage(std::shared_ptr<const TrovCore::StRecvChatMsg> /*msg*/) {}

    // A second start of the program asked this one to show itself.
    virtual void OnShowRequested() {}

    // File jobs: a job began, its progress (as often as its progress window would change),
    // its end (once per job), and a box (top-level folder of this PC's drive) a delete job
    // removed.
    virtual void OnJobStarted(uint64_t /*jobId*/, JobKind /*kind*/) {}
    virtual void OnJobProgress(const JobProgress& /*progress*/) {}
    virtual void OnJobEnded(const JobEnd& /*end*/) {}
    virtual void OnBoxRemoved(const std::string& /*name*/) {}
    // The boxes of this PC changed (created, renamed, opened, closed, reordered, deleted).
    virtual void OnBoxesChanged() {}

    // A USB arrival or removal left an attachment that does not fit the mode this member
    // started in: the member must end, and the user is told why by the catalogue text
    // textId (caption 10202). Reported once per run.
    virtual void OnDeviceFatal(uint32_t /*textId*/) {}

    // The check after start-up found a newer release of the application or of the device
    // software; the pair holds every release the server reported. Reported at most once per
    // run.
    virtual void OnNewVersion(const VersionPair& /*versions*/) {}

    // A change of the connection method (Wi-Fi setup) started (running true) or ended; the
    // windows keep their connection controls disabled in between. The end always comes.
    virtual void OnConnectMethodChange(bool /*running*/) {}
};

class CObserverList final : public ISessionObserver {
public:
    void AddObserver(ISessionObserver* observer);
    void RemoveObserver(ISessionObserver* observer);

    void OnStartupProgress(uint32_t textId) override;
    void OnStartupEnded(bool ok, const UserMessage& message) override;
    void OnMessage(const UserMessage& message) override;
    void OnMembersChanged() override;
    void OnDiscoveryEnded(bool cancelled) override;
    void OnMemberFound(const TrovCore::CMember& member) override;
    void OnConnectionChanged() override;
    void OnMonitorProgress(uint32_t textId) override;
    void OnChatMessage(std::shared_ptr<const TrovCore::StRecvChatMsg> msg) override;
    void OnShowRequested() override;
    void OnJobStarted(uint64_t jobId, JobKind kind) override;
    void OnJobProgress(const JobProgress& progress) override;
    void OnJobEnded(const JobEnd& end) override;
    void OnBoxRemoved(const std::string& name) override;
    void OnBoxesChanged() override;
    void OnDeviceFatal(uint32_t textId) override;
    void OnNewVersion(const VersionPair& versions) override;
    void OnConnectMethodChange(bool running) override;

private:
    template <class F>
    void Each(F&& call);

    // Calls are made under this lock, so RemoveObserver waits for a call in progress; an
    // observer must therefore not add or remove observers from inside a call.
    std::recursive_mutex m_lock;
    std::vector<ISessionObserver*> m_observers;
};

// Builds a message from catalogue numbers; the text is the catalogue's, with one "%s"
// filled by 'arg' when given, and " (detail)" appended when detail is not empty.
UserMessage MakeUserMessage(uint32_t captionId, uint32_t textId, const std::string& arg = {},
                            const std::string& detail = {}, bool error = true);

}  // namespace TrovApp
