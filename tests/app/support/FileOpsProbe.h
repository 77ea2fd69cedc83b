// Test helper for the file jobs: an asker whose answers a test computes per question (or
// holds back, to keep a job waiting). Job events are recorded by SessionProbe's EventRecorder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/session/AskUser.h"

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

}  // namespace TrovTest
