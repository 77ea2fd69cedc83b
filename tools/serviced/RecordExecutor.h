// The interface of quillora-serviced's executors: one per family of records (routes, disks,
// access for everyone, running a program). An executor checks a record (every record is
// outside input, even from the user's own processes) and then carries it out through the
// system's services, or in dry-run mode only says what it would do. The outcome is a value;
// the dispatcher logs it and hands it back to the sender as the reply.
#pragma once

#include <string>

#include "app/service/ServiceRecord.h"
#include "app/service/ServiceReply.h"

namespace TrovServiced {

struct ExecOutcome {
    // Nothing: the record needs nothing on this system (logged at debug level).
    enum class Kind { Done, WouldDo, Refused, Failed, Nothing };
    Kind kind = Kind::Failed;
    std::string text;  // what was done / would be done, or why not
    TrovApp::ServiceReason reason = TrovApp::ServiceReason::None;
    std::string replyText;  // for the sender (DiskMount: the mount point); empty: text

    static ExecOutcome Done(std::string t, std::string reply = {}) {
        return {Kind::Done, std::move(t), TrovApp::ServiceReason::None, std::move(reply)};
    }
    static ExecOutcome WouldDo(std::string t) { return {Kind::WouldDo, std::move(t), {}, {}}; }
    static ExecOutcome Nothing(std::string t) { return {Kind::Nothing, std::move(t), {}, {}}; }
    static ExecOutcome Refused(std::string t,
                               TrovApp::ServiceReason r = TrovApp::ServiceReason::Other) {
        return {Kind::Refused, std::move(t), r, {}};
    }
    static ExecOutcome Failed(std::string t,
                              TrovApp::ServiceReason r = TrovApp::ServiceReason::Other) {
        return {Kind::Failed, std::move(t), r, {}};
    }
};

// The reply a sender reads for an outcome.
TrovApp::ServiceReply ReplyOf(const ExecOutcome& outcome);

class CRecordExecutor {
public:
    explicit CRecordExecutor(bool dryRun) : m_bDryRun(dryRun) {}
    virtual ~CRecordExecutor() = default;
    virtual ExecOutcome Carry(const TrovApp::ServiceRecord& record) = 0;

protected:
    // In dry-run mode: the action as a WouldDo outcome, else nothing done yet.
    bool DryRun() const { return m_bDryRun; }

private:
    bool m_bDryRun;
};

}  // namespace TrovServiced
