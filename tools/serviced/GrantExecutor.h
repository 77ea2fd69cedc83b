// GrantEveryone: nothing to do on Linux. The daemon is a process of the user who owns the
// home folder, and the program's files stay the user's own (files that hold secrets stay
// 0600), so no folder is ever opened to other accounts. The record is logged at debug level.
#pragma once

#include "tools/serviced/RecordExecutor.h"

namespace TrovServiced {

class CGrantExecutor : public CRecordExecutor {
public:
    explicit CGrantExecutor(bool dryRun) : CRecordExecutor(dryRun) {}
    ExecOutcome Carry(const TrovApp::ServiceRecord& record) override;
};

}  // namespace TrovServiced
