// GrantEveryone, a logged no-op (see GrantExecutor.h).
#include "tools/serviced/GrantExecutor.h"

namespace TrovServiced {

// Only a GrantEveryone record gets through. Its Nothing outcome becomes a Done reply in ReplyOf,
// so the sender sees success although nothing changed.
ExecOutcome CGrantExecutor::Carry(const TrovApp::ServiceRecord& r) {
    if (r.kind != TrovApp::ServiceRecordKind::GrantEveryone)
        return ExecOutcome::Refused("not a grant record");
    return ExecOutcome::Nothing("\"" + r.path +
                                "\" left as it is: the user owns it, no other account needs it");
}

}  // namespace TrovServiced
