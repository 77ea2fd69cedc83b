// Test helpers for the file jobs: an asker whose answers a test computes per question (or
// holds back, to keep a job waiting), and an observer that records the job events and lets a
// test wait for them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/session/AskUser.h"
#include "app/session/SessionObserver.h"

namespace TrovTest {

class FileOpsAsker : public TrovApp::IAskUser {
public:
    // Computes the reply; returning nothing holds the question unanswered.
    using Handler = std::function<std::optional<TrovApp::Reply>(const TrovApp::Question&)>;
    void SetHandler(Handler h) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handler = std::move(h);
    }
    void Ask(const TrovApp::Question& q, Done done) override {
        Handler handler;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_asked.push_back(q);
            handler = m_handler;
        }
        m_wake.notify_all();
        std::optional<TrovApp::Reply> reply;
        if (handler)
            reply = handler(q);
        else
            reply = TrovApp::Reply{q.safeDefault, q.values, false};
        if (reply)
            done(std::move(*reply));
    }
    std::vector<TrovApp::Question> Asked() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_asked;
    }
    bool WaitForQuestions(size_t n, int limitMs = 20000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_wake.wait_for(lock, std::chrono::milliseconds(limitMs),
                               [&] { return m_asked.size() >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    Handler m_handler;
    std::vector<TrovApp::Question> m_asked;
};

class JobRecorder : public TrovApp::ISessionObserver {
public:
    void OnJobStarted(uint64_t id, TrovApp::JobKind) override {
        Add([&] { started.push_back(id); });
    }
    void OnJobProgress(const TrovApp::JobProgress& p) override {
        Add([&] { progress.push_back(p); });
    }
    void OnJobEnded(const TrovApp::JobEnd& e) override {
        Add([&] { ends.push_back(e); });
    }
    void OnBoxRemoved(const std::string& name) override {
        Add([&] { boxesRemoved.push_back(name); });
    }

    // The end of job id, waiting for it up to limitMs.
    std::optional<TrovApp::JobEnd> WaitEnd(uint64_t id, int limitMs = 20000) {
        std::unique_lock<std::mutex> lock(m_lock);
        std::optional<TrovApp::JobEnd> found;
        m_wake.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
            for (const auto& e : ends) {
                if (e.jobId == id)
                    found = e;
            }
            return found.has_value();
        });
        return found;
    }
    template <class F>
    auto Read(F&& f) {
        std::lock_guard<std::mutex> guard(m_lock);
        return f();
    }

    std::vector<uint64_t> started;
    std::vector<TrovApp::JobProgress> progress;
    std::vector<TrovApp::JobEnd> ends;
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
