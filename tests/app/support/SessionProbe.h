// Test helpers for sessions: an asker that answers from a script and records every question,
// and an observer that records every event (start-up, discovery, monitor, chat, file jobs)
// and lets a test wait for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/session/AskUser.h"
#include "app/session/SessionObserver.h"

namespace TrovTest {

class ScriptedAsker : public TrovApp::IAskUser {
public:
    // The reply to every later question with this id (unscripted: the safe default).
    void Script(TrovApp::QuestionId id, TrovApp::Reply reply) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_script[id] = std::move(reply);
    }
    void Ask(const TrovApp::Question& q, Done done) override {
        TrovApp::Reply reply;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_asked.push_back(q);
            auto it = m_script.find(q.id);
            if (it != m_script.end()) {
                reply = it->second;
            } else {
                reply.answer = q.safeDefault;
                reply.values = q.values;
            }
        }
        done(std::move(reply));
    }
    std::vector<TrovApp::Question> Asked() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_asked;
    }

private:
    std::mutex m_lock;
    std::map<TrovApp::QuestionId, TrovApp::Reply> m_script;
    std::vector<TrovApp::Question> m_asked;
};

class EventRecorder : public TrovApp::ISessionObserver {
public:
    void OnStartupProgress(uint32_t textId) override {
        Add([&] { progress.push_back(textId); });
    }
    void OnStartupEnded(bool ok, const TrovApp::UserMessage& m) override {
        Add([&] {
            ended = ok ? 1 : 0;
            failure = m;
        });
    }
    void OnMessage(const TrovApp::UserMessage& m) override {
        Add([&] { messages.push_back(m); });
    }
    void OnMembersChanged() override {
        Add([&] { ++membersChanged; });
    }
    void OnDiscoveryEnded(bool cancelled) override {
        Add([&] { discoveryEnds.push_back(cancelled); });
    }
    void OnConnectionChanged() override {
        Add([&] { ++connectionChanged; });
    }
    void OnMonitorProgress(uint32_t textId) override {
        Add([&] { monitorTexts.push_back(textId); });
    }
    void OnChatMessage(std::shared_ptr<const TrovCore::StRecvChatMsg>) override {
        Add([&] { ++chats; });
    }
    void OnShowRequested() override {
        Add([&] { ++shows; });
    }
    void OnJobStarted(uint64_t id, TrovApp::JobKind) override {
        Add([&] { jobsStarted.push_back(id); });
    }
    void OnJobProgress(const TrovApp::JobProgress& p) override {
        Add([&] { jobProgress.push_back(p); });
    }
    void OnJobEnded(const TrovApp::JobEnd& e) override {
        Add([&] { jobEnds.push_back(e); });
    }
    void OnBoxRemoved(const std::string& name) override {
        Add([&] { boxesRemoved.push_back(name); });
    }

    // Waits (up to limitMs) until pred() holds under the recorder's lock.
    bool WaitFor(const std::function<bool()>& pred, int limitMs = 20000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_wake.wait_for(lock, std::chrono::milliseconds(limitMs), pred);
    }
    // The end of job id, waiting for it up to limitMs.
    std::optional<TrovApp::JobEnd> WaitEnd(uint64_t id, int limitMs = 20000) {
        std::optional<TrovApp::JobEnd> found;
        WaitFor(
            [&] {
                for (const auto& e : jobEnds)
                    if (e.jobId == id)
                        found = e;
                return found.has_value();
            },
            limitMs);
        return found;
    }
    template <class F>
    auto Read(F&& f) {
        std::lock_guard<std::mutex> guard(m_lock);
        return f();
    }

    // Guarded by the recorder's lock: read with Read or inside WaitFor's predicate.
    std::vector<uint32_t> progress;
    int ended = -1;
    TrovApp::UserMessage failure;
    std::vector<TrovApp::UserMessage> messages;
    int membersChanged = 0;
    std::vector<bool> discoveryEnds;
    int connectionChanged = 0;
    std::vector<uint32_t> monitorTexts;
    int chats = 0;
    int shows = 0;
    std::vector<uint64_t> jobsStarted;
    std::vector<TrovApp::JobProgress> jobProgress;
    std::vector<TrovApp::JobEnd> jobEnds;
    std::vector<std::string> boxesRemoved;

private:
    template <class F>
    void Add(F&& f) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            f();
        }
        m_wake.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
};

}  // namespace TrovTest
