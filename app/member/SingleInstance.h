// TrovApp::CSingleInstance: one running program per home folder. The first start takes an
// exclusive flock on "quillora.lock" in the home folder and listens on the local socket
// "quillora.sock" beside it; a later start on the same home finds the lock taken, asks the
// running one through that socket to show itself, and ends.
//
// The socket is a path socket in the home folder (not the abstract namespace): a path socket
// is guarded by the folder's and its own permissions (0600), so only this user reaches it, no
// other user can take its name first, and it is unique per home folder by construction.
// Each request is checked again: the peer's uid (SO_PEERCRED) must be ours and it must send
// exactly kShowRequest within the request limit; anything else is dropped unanswered.
//
// The lock dies with its holder (flock), so a killed instance leaves no obstacle: its
// socket file is removed and made again by the next holder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "util/fs/UniqueFd.h"

namespace TrovApp {

class CSingleInstance {
public:
    static constexpr const char* kLockName = "quillora.lock";
    static constexpr const char* kSocketName = "quillora.sock";
    // The request a later start sends, and the running instance's answer once it has
    // called its observer.
    static constexpr std::string_view kShowRequest = "QUILLORA SHOW 1\n";
    static constexpr std::string_view kShowAnswer = "QUILLORA SHOWN\n";
    // How long either side waits for the other's message (and a later start for its connect).
    static constexpr int64_t kRequestLimitMs = 2000;

    enum class Result {
        Claimed,      // this object is the running instance now
        AskedToShow,  // another instance runs and acknowledged the request to show itself
        NotReached,   // another instance holds the lock but did not answer
        Failed,       // the lock or the socket could not be set up (see text)
    };
    struct Outcome {
        Result result = Result::Failed;
        long holderPid = 0;  // the running instance's process id, 0 when unknown
        std::string text;    // why, for NotReached and Failed
    };

    explicit CSingleInstance(int64_t requestLimitMs = kRequestLimitMs);
    ~CSingleInstance();  // releases
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Claims the home folder (created when missing). On Claimed, onShow is called on this
    // object's listener thread for every valid request until Release; it must not call
    // Release. Claiming twice with one object fails.
    Outcome Claim(const std::string& homeFolder, std::function<void()> onShow);
    // Stops the listener, removes the socket and unlocks. Safe to call twice.
    void Release();

    bool IsHeld() const { return m_lock.valid(); }
    // The socket's path (for messages and tests).
    std::string SocketPath() const { return m_strSocketPath; }

private:
    void ListenLoop();
    void HandleConnection(TrovUtil::UniqueFd conn);
    // Waits until fd is readable, the stop event fires or the deadline passes; true when
    // readable.
    bool WaitReadable(int fd, int64_t deadlineMs);

    const int64_t m_nRequestLimitMs;
    TrovUtil::UniqueFd m_dir;  // the home folder (O_PATH)
    TrovUtil::UniqueFd m_lock;
    TrovUtil::UniqueFd m_listen;
    TrovUtil::UniqueFd m_stop;  // eventfd
    std::string m_strSocketPath;
    std::function<void()> m_onShow;
    std::thread m_thread;
};

}  // namespace TrovApp
