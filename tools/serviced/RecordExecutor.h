// The interface of quillora-serviced's executors: one per family of records (routes, disks,
// access for everyone, running a program). An executor checks a record (the daemon runs as
// root and every record is outside input) and then carries it out, or in dry-run mode only
// says what it would do. The outcome is a value; the dispatcher logs it.
#pragma once

#include <string>

#include "app/service/ServiceRecord.h"

namespace TrovServiced {

struct ExecOutcome {
    enum class Kind { Done, WouldDo, Refused, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // what was done / would be done, or why not

    static ExecOutcome Done(std::string t) { return {Kind::Done, std::move(t)}; }
    static ExecOutcome WouldDo(std::string t) { return {Kind::WouldDo, std::move(t)}; }
    static ExecOutcome Refused(std::string t) { return {Kind::Refused, std::move(t)}; }
    static ExecOutcome Failed(std::string t) { return {Kind::Failed, std::move(t)}; }
};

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
