// TrovApp::CLocalControl: what this user's own tools may ask the member that runs on their
// home folder, through its single-instance socket (app/member/SingleInstance.h). Today these
// are the box requests of quillora-cli: list, create, rename, open, close, order and delete
// this PC's boxes. The running member carries them out with its own CBoxOperations on its
// session's worker, so its stores and its access policy stay in step: a box closed by a
// request is out of reach for the very next command of a remote peer.
//
// A request and its answer are lists of text fields (the socket's framing carries them).
//   request:  "box-list" | "box-create" NAME open|closed | "box-rename" OLD NEW
//             | "box-open" NAME... | "box-close" NAME... | "box-order" NAME... | "box-delete" NAME
//             | "members-changed" (Member.xml was changed: a new pass of member discovery)
//   answer:   "ok" [NAME open|closed]...           (the list: the boxes in display order)
//             "error" CODE KIND VERDICT CAPTION TEXT-ID TEXT   (a BoxResult)
//             "refused" CODE TEXT                  (not carried out: bad request, not ready)
// CODE is the protocol result code that stands for the failure (core/protocol/Codes.h).
//
// The same functions serve a tool that holds the home folder itself (no member runs): it runs
// ExecuteBoxRequest in its own session's context and reads the answer the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/boxes/BoxOperations.h"
#include "app/member/SingleInstance.h"

namespace TrovApp {

class CSession;

namespace LocalControl {

using Fields = CSingleInstance::Fields;

constexpr const char* kBoxList = "box-list";
constexpr const char* kBoxCreate = "box-create";
constexpr const char* kBoxRename = "box-rename";
constexpr const char* kBoxOpen = "box-open";
constexpr const char* kBoxClose = "box-close";
constexpr const char* kBoxOrder = "box-order";
constexpr const char* kBoxDelete = "box-delete";
constexpr const char* kMembersChanged = "members-changed";

// Carries out one box request on the calling thread's member context (its stores, drive and
// access policy) and gives the answer.
Fields ExecuteBoxRequest(CBoxOperations& boxes, const Fields& request);
// The answer that refuses a request (code: a protocol result code).
Fields Refused(uint32_t code, const std::string& text);

// The protocol result code that stands for a box operation's failure (0 for success).
uint32_t ResultCodeOf(const BoxResult& result);

// An answer as read by the tool.
struct BoxReply {
    bool ok = false;
    uint32_t code = 0;            // the protocol result code of a failure
    std::string text;             // the failure's text as shown
    BoxResult result;             // "error" answers: the box operation's result
    bool refused = false;         // "refused": the request was not carried out
    std::vector<BoxEntry> boxes;  // "ok" answers of box-list
};
// False when the answer is not one of the forms above.
bool ParseBoxReply(const Fields& answer, BoxReply& reply);

}  // namespace LocalControl

// The member's side: the request handler it gives CSingleInstance::Claim.
class CLocalControl {
public:
    explicit CLocalControl(CSession& session) : m_session(session) {}
    CLocalControl(const CLocalControl&) = delete;
    CLocalControl& operator=(const CLocalControl&) = delete;

    // Requests are refused until the session has started (its drive stores are open) and
    // again once it shuts down.
    void SetReady(bool ready) { m_bReady = ready; }
    // Runs the request on the session's worker and waits for its answer (called on the
    // single-instance listener thread).
    LocalControl::Fields Handle(const LocalControl::Fields& request, long peerPid);
    CSingleInstance::RequestHandler Handler() {
        return
            [this](const LocalControl::Fields& request, long pid) { return Handle(request, pid); };
    }

private:
    CSession& m_session;
    std::atomic<bool> m_bReady{false};
};

}  // namespace TrovApp
