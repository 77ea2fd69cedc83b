// The observer fan-out of a session and the building of user messages.
#include "app/session/SessionObserver.h"

#include <algorithm>

#include "util/text/TextCatalogue.h"

namespace TrovApp {

// A null observer is ignored, and one already in the list is not added again, so each observer
// gets every event only once.
void CObserverList::AddObserver(ISessionObserver* observer) {
    if (!observer)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

// This uses the same lock as Each, so from another thread it waits until a notification in
// progress has finished. It erases every entry equal to the pointer.
void CObserverList::RemoveObserver(ISessionObserver* observer) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

// Observers are called one after another in the order they were added, all while the lock is held.
// A slow observer therefore delays the other observers and any thread that adds or removes one.
template <class F>
void CObserverList::Each(F&& call) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (ISessionObserver* o : m_observers)
        call(*o);
}

void CObserverList::OnStartupProgress(uint32_t textId) {
    Each([&](ISessionObserver& o) { o.OnStartupProgress(textId); });
}
void CObserverList::OnStartupEnded(bool ok, const UserMessage& message) {
    Each([&](ISessionObserver& o) { o.OnStartupEnded(ok, message); });
}
void CObserverList::OnMessage(const UserMessage& message) {
    Each([&](ISessionObserver& o) { o.OnMessage(message); });
}
void CObserverList::OnMembersChanged() {
    Each([&](ISessionObserver& o) { o.OnMembersChanged(); });
}
void CObserverList::OnDiscoveryEnded(bool cancelled) {
    Each([&](ISessionObserver& o) { o.OnDiscoveryEnded(cancelled); });
}
void CObserverList::OnMemberFound(const TrovCore::CMember& member) {
    Each([&](ISessionObserver& o) { o.OnMemberFound(member); });
}
void CObserverList::OnConnectionChanged() {
    Each([&](ISessionObserver& o) { o.OnConnectionChanged(); });
}
void CObserverList::OnMonitorProgress(uint32_t textId) {
    Each([&](ISessionObserver& o) { o.OnMonitorProgress(textId); });
}
// The shared pointer is passed by value to each observer, so they all share the one received
// record.
void CObserverList::OnChatMessage(std::shared_ptr<const TrovCore::StRecvChatMsg> msg) {
    Each([&](ISessionObserver& o) { o.OnChatMessage(msg); });
}
void CObserverList::OnShowRequested() {
    Each([&](ISessionObserver& o) { o.OnShowRequested(); });
}

void CObserverList::OnJobStarted(uint64_t jobId, JobKind kind) {
    Each([&](ISessionObserver& o) { o.OnJobStarted(jobId, kind); });
}
void CObserverList::OnJobProgress(const JobProgress& progress) {
    Each([&](ISessionObserver& o) { o.OnJobProgress(progress); });
}
void CObserverList::OnJobEnded(const JobEnd& end) {
    Each([&](ISessionObserver& o) { o.OnJobEnded(end); });
}
void CObserverList::OnBoxRemoved(const std::string& name) {
    Each([&](ISessionObserver& o) { o.OnBoxRemoved(name); });
}
void CObserverList::OnBoxesChanged() {
    Each([&](ISessionObserver& o) { o.OnBoxesChanged(); });
}
void CObserverList::OnDeviceFatal(uint32_t textId) {
    Each([&](ISessionObserver& o) { o.OnDeviceFatal(textId); });
}
void CObserverList::OnNewVersion(const VersionPair& versions) {
    Each([&](ISessionObserver& o) { o.OnNewVersion(versions); });
}

void CObserverList::OnConnectMethodChange(bool running) {
    Each([&](ISessionObserver& o) { o.OnConnectMethodChange(running); });
}

UserMessage MakeUserMessage(uint32_t captionId, uint32_t textId, const std::string& arg,
                            const std::string& detail, bool error) {
    UserMessage m;
    m.captionId = captionId;
    m.textId = textId;
    m.error = error;
    std::string text = TrovUtil::LoadText(textId);
    if (!arg.empty()) {
        // Only the first "%s" is replaced. Any later "%s", and any "%s" inside arg, stays as it
        // is.
        const size_t at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, arg);
        else
            text += " " + arg;
    }
    // The detail is appended after the arg has been placed, so it always ends the text.
    if (!detail.empty())
        text += " (" + detail + ")";
    m.text = std::move(text);
    return m;
}

}  // namespace TrovApp
