// The box requests of this user's tools: carried out on the member's context, and their
// answers in both directions (see LocalControl.h).
#include "app/member/LocalControl.h"

#include <future>
#include <memory>

#include "app/commands/CommandErrorText.h"
#include "app/session/Session.h"
#include "core/protocol/Codes.h"
#include "core/protocol/SharedRecords.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace LocalControl {

namespace {

// The first field of every answer; kOpen and kClosed are also the state words of box-create and of
// the box-list answer.
constexpr const char* kOk = "ok";
constexpr const char* kError = "error";
constexpr const char* kRefused = "refused";
constexpr const char* kOpen = "open";
constexpr const char* kClosed = "closed";

// Success answers just "ok"; a failure gives seven fields in the order ParseBoxReply reads them
// back: "error", the code from ResultCodeOf, the error kind and the name verdict as enum numbers,
// the caption id, the text id and the text.
Fields Answer(const BoxResult& r) {
    if (r.Ok())
        return {kOk};
    return {kError,
            std::to_string(ResultCodeOf(r)),
            std::to_string(static_cast<int>(r.error)),
            std::to_string(static_cast<int>(r.verdict)),
            std::to_string(r.captionId),
            std::to_string(r.textId),
            r.text};
}

// Decimal text of at most nine digits; false for anything else.
bool ReadNumber(const std::string& text, uint32_t& out) {
    // Nine digits at most keep the value below 10^9, so v * 10 + digit never overflows a uint32_t;
    // "4294967295" is refused by its length even though it would fit. A sign, a space or an empty
    // field is refused too.
    if (text.empty() || text.size() > 9)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    out = v;
    return true;
}

}  // namespace

// Three fields: "refused", the code in decimal and the text.
Fields Refused(uint32_t code, const std::string& text) {
    return {kRefused, std::to_string(code), text};
}

uint32_t ResultCodeOf(const BoxResult& result) {
    switch (result.error) {
        case BoxError::None:
            return TrovCore::SUCCESS;
        // A name failure is mapped by its verdict: an existing box or folder gives ALREADY_EXISTS,
        // a too long name gives PATH_TOO_LONG, and any other verdict falls to NOT_FOUND.
        case BoxError::Name:
            if (result.verdict == BoxNameVerdict::BoxExists ||
                result.verdict == BoxNameVerdict::FolderExists)
                return TrovCore::ALREADY_EXISTS;
            if (result.verdict == BoxNameVerdict::TooLong)
                return TrovCore::PATH_TOO_LONG;
            return TrovCore::NOT_FOUND;  // an invalid name
        case BoxError::NotABox:
            return TrovCore::NOT_FOUND;
        case BoxError::FileSystem:
            // The text is the command error text of the result code it came from.
            for (uint32_t code :
                 {TrovCore::NOT_FOUND, TrovCore::ACCESS_DENIED, TrovCore::ALREADY_EXISTS,
                  TrovCore::SHARING_VIOLATION, TrovCore::FOLDER_NOT_EMPTY, TrovCore::DISK_FULL,
                  TrovCore::PATH_TOO_LONG}) {
                // The first listed code whose text id matches wins; a text id equal to the general
                // error's text is never matched, so it and any unmatched text give GENERAL_ERROR.
                if (CommandErrorTextId(code) == result.textId &&
                    result.textId != CommandErrorTextId(TrovCore::GENERAL_ERROR))
                    return code;
            }
            return TrovCore::GENERAL_ERROR;
        default:
            return TrovCore::GENERAL_ERROR;
    }
}

Fields ExecuteBoxRequest(CBoxOperations& boxes, const Fields& request) {
    if (request.empty())
        return Refused(TrovCore::GENERAL_ERROR, "empty request");
    // Without a shared drive there are no box stores to act on, so every request is refused here
    // before its verb is even looked at.
    if (TrovCore::TROV_DRIVE.Get().empty())
        return Refused(TrovCore::NOT_FOUND, "this PC has no shared drive, so it has no boxes");
    const std::string& verb = request[0];
    const size_t args = request.size() - 1;
    // arg(i) is the i-th field after the verb; each branch below checks the argument count before
    // calling it, so no index runs past the request.
    const auto arg = [&](size_t i) -> const std::string& { return request[i + 1]; };
    // box-list takes no arguments and answers "ok" with a name and state word per box, in List's
    // order, e.g. {"ok", "Inbox", "open", "Old", "closed"}.
    if (verb == kBoxList && args == 0) {
        Fields out = {kOk};
        for (const BoxEntry& e : boxes.List()) {
            out.push_back(e.name);
            out.push_back(e.open ? kOpen : kClosed);
        }
        return out;
    }
    // Any state word other than "open" or "closed" falls through to the refusal at the end.
    if (verb == kBoxCreate && args == 2 && (arg(1) == kOpen || arg(1) == kClosed))
        return Answer(boxes.Create(arg(0), arg(1) == kOpen));
    if (verb == kBoxRename && args == 2)
        return Answer(boxes.Rename(arg(0), arg(1)));
    // One or more names go into a single SetOpenStates call, each paired with true for box-open
    // and false for box-close.
    if ((verb == kBoxOpen || verb == kBoxClose) && args >= 1) {
        std::vector<std::pair<std::string, bool>> states;
        for (size_t i = 0; i < args; ++i)
            states.emplace_back(arg(i), verb == kBoxOpen);
        return Answer(boxes.SetOpenStates(states));
    }
    if (verb == kBoxOrder && args >= 1)
        return Answer(boxes.Reorder(Fields(request.begin() + 1, request.end())));
    if (verb == kBoxDelete && args == 1)
        return Answer(boxes.Delete(arg(0)));
    // A known verb with the wrong argument count also ends here, with the same text as an unknown
    // verb.
    return Refused(TrovCore::GENERAL_ERROR, "request \"" + verb + "\" not understood");
}

bool ParseBoxReply(const Fields& answer, BoxReply& reply) {
    // Reset first, so no field of an earlier reply survives into this one.
    reply = BoxReply{};
    if (answer.empty())
        return false;
    if (answer[0] == kOk) {
        // After "ok" the fields must come in name/state pairs; an odd count or a state other than
        // open/closed rejects the whole answer. A bare "ok" parses as ok with no boxes.
        if ((answer.size() - 1) % 2 != 0)
            return false;
        for (size_t i = 1; i < answer.size(); i += 2) {
            if (answer[i + 1] != kOpen && answer[i + 1] != kClosed)
                return false;
            reply.boxes.push_back(BoxEntry{answer[i], answer[i + 1] == kOpen});
        }
        reply.ok = true;
        return true;
    }
    if (answer[0] == kRefused && answer.size() == 3) {
        reply.refused = true;
        reply.text = answer[2];
        // A refusal needs a nonzero code; the refused flag and the text are already set even when
        // this returns false.
        return ReadNumber(answer[1], reply.code) && reply.code != 0;
    }
    uint32_t kind = 0, verdict = 0;
    // Any other answer must be "error" with exactly seven fields: a nonzero code, a kind from 1 (0
    // is the success kind) up to BadOrder, and a verdict not past FolderExists.
    if (answer[0] != kError || answer.size() != 7 || !ReadNumber(answer[1], reply.code) ||
        !ReadNumber(answer[2], kind) || !ReadNumber(answer[3], verdict) ||
        !ReadNumber(answer[4], reply.result.captionId) ||
        !ReadNumber(answer[5], reply.result.textId) || reply.code == 0 || kind == 0 ||
        kind > static_cast<uint32_t>(BoxError::BadOrder) ||
        verdict > static_cast<uint32_t>(BoxNameVerdict::FolderExists))
        return false;
    reply.result.error = static_cast<BoxError>(kind);
    reply.result.verdict = static_cast<BoxNameVerdict>(verdict);
    reply.result.text = answer[6];
    // The text is kept in both places, so a caller can show reply.text for refusals and errors
    // alike.
    reply.text = answer[6];
    return true;
}

}  // namespace LocalControl

LocalControl::Fields CLocalControl::Handle(const LocalControl::Fields& request, long peerPid) {
    using LocalControl::Refused;
    // Checked on the calling thread before anything is posted, so during start-up or shutdown the
    // refusal comes back at once.
    if (!m_bReady)
        return Refused(TrovCore::GENERAL_ERROR,
                       "the member is starting or shutting down; try again in a moment");
    TROV_LOG_INFO("local control: \"%s\" of process %ld", request.empty() ? "" : request[0].c_str(),
                  peerPid);
    // members-changed is answered as soon as the refresh is posted; the tool does not wait for the
    // discovery pass.
    if (!request.empty() && request[0] == LocalControl::kMembersChanged) {
        // quillora-cli changed the member file: discovery asks the new list.
        if (!m_session.Worker().Post("members changed", [this] { m_session.RefreshMembers(); }))
            return Refused(TrovCore::GENERAL_ERROR, "the member is shutting down");
        return {"ok"};
    }
    // The answer and the promise are shared with the posted callables, so they stay valid for the
    // worker whichever side releases them last.
    auto answer = std::make_shared<LocalControl::Fields>();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    CBoxOperations& boxes = m_session.Boxes();
    // The second callable sets the promise whether or not the work was cancelled, putting a
    // refusal in place of the answer when it was, so the wait below can end in both cases.
    const bool posted = m_session.Worker().Post(
        "local control",
        [answer, &boxes, request] { *answer = LocalControl::ExecuteBoxRequest(boxes, request); },
        [answer, done](bool cancelled) {
            if (cancelled)
                *answer = Refused(TrovCore::GENERAL_ERROR, "the member is shutting down");
            done->set_value();
        });
    if (!posted)
        return Refused(TrovCore::GENERAL_ERROR, "the member is shutting down");
    ended.wait();
    return *answer;
}

}  // namespace TrovApp
