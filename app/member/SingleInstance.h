// TrovApp::CSingleInstance: one running program per home folder. The first start takes an
// exclusive flock on "quillora.lock" in the home folder and listens on the local socket
// "quillora.sock" beside it; a later start on the same home finds the lock taken, asks the
// running one through that socket to show itself, and ends.
//
// The same socket carries control requests of this user's own tools (quillora-cli's box
// subcommands): a request is a list of text fields, answered by the running instance's
// request handler with a list of fields. Framing, both ways:
//     "QUILLORA CONTROL 1 <N>\n" (request) or "QUILLORA ANSWER 1 <N>\n" (answer),
//     then N bytes (1 to kMaxBody): every field followed by one NUL byte.
// N is decimal without leading zeros; fields hold no NUL (names never do). A request that
// breaks any rule, or has one byte more than it announced, is dropped unanswered.
//
// The socket is a path socket in the home folder (not the abstract namespace): a path socket
// is guarded by the folder's and its own permissions (0600), so only this user reaches it, no
// other user can take its name first, and it is unique per home folder by construction.
// Each request is checked again: the peer's uid (SO_PEERCRED) must be ours and it must send
// exactly kShowRequest, or one well-formed control request, within the request limit;
// anything else is dropped unanswered.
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
#include <vector>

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
    // Control requests and their answers (see the framing above).
    static constexpr std::string_view kControlTag = "QUILLORA CONTROL 1 ";
    static constexpr std::string_view kAnswerTag = "QUILLORA ANSWER 1 ";
    static constexpr size_t kMaxBody = 65536;
    static constexpr size_t kMaxHeader = 32;  // the tag, up to six digits and the line end
    using Fields = std::vector<std::string>;
    // Runs on the listener thread for every valid control request of this user; its return
    // value is the answer. peerPid is the sender's process id (for the log).
    using RequestHandler = std::function<Fields(const Fields& request, long peerPid)>;
    // The answer of an instance that has no request handler.
    static constexpr const char* kUnsupported = "unsupported";

    enum class Result {
        Claimed,      // this object is the running instance now
        AskedToShow,  // another instance runs and acknowledged the request to show itself
        NotReached,   // another instance holds the lock but did not answer
        Failed,       // the lock or the socket could not be set up (see text)
        HeldByOther,  // TryClaim: another instance holds the home folder; nothing was asked
        Answered,     // Request: the running instance answered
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
    // onRequest (may be empty: such requests get the answer {kUnsupported}) is called the
    // same way for every valid control request.
    Outcome Claim(const std::string& homeFolder, std::function<void()> onShow,
                  RequestHandler onRequest = nullptr);
    // Claims the home folder like Claim when nobody holds it; when another instance does,
    // returns HeldByOther (with its process id) without sending it anything.
    Outcome TryClaim(const std::string& homeFolder, RequestHandler onRequest = nullptr);
    // Sends one control request to the instance that holds homeFolder and waits for its
    // answer: Answered with answer filled; NotReached when no instance holds the home folder
    // or it does not answer within answerLimitMs; Failed for a request that cannot be sent
    // (too large, a field with a NUL). The instance must belong to this user. A readable
    // cancelFd (optional) ends the wait at once (NotReached; the request may have been
    // carried out).
    static Outcome Request(const std::string& homeFolder, const Fields& request, Fields& answer,
                           int64_t answerLimitMs, int cancelFd = -1);

    // The framing (public for tests): the whole message for tag and fields, empty when it
    // cannot be framed; a body split into its fields, false when it breaks the rules.
    static std::string Frame(std::string_view tag, const Fields& fields);
    static bool SplitBody(std::string_view body, Fields& fields);
    // The body length a header line announces ("<tag><N>\n"), 0 when it is not one.
    static size_t ParseHeader(std::string_view line, std::string_view tag);
    // Stops the listener, removes the socket and unlocks. Safe to call twice.
    void Release();

    bool IsHeld() const { return m_lock.valid(); }
    // The socket's path (for messages and tests).
    std::string SocketPath() const { return m_strSocketPath; }

private:
    void ListenLoop();
    Outcome ClaimImpl(const std::string& homeFolder, std::function<void()> onShow,
                      RequestHandler onRequest, bool askHolder);
    void HandleConnection(TrovUtil::UniqueFd conn);
    void HandleControl(int fd, long pid, const std::string& bytes, int64_t deadlineMs);
    bool SendAll(int fd, const std::string& bytes, int64_t deadlineMs);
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
    RequestHandler m_onRequest;
    std::thread m_thread;
};

}  // namespace TrovApp
