// Reads one record from its bytes, hands it to the executor of its kind and logs the
// outcome: "record <Kind> done|dry-run, would|refused|failed: <text>". A record that cannot be
// read is refused the same way. Whatever the outcome, the caller then resets the event.
#pragma once

#include <cstddef>

#include "tools/serviced/DiskExecutor.h"
#include "tools/serviced/FormatExecutor.h"
#include "tools/serviced/GrantExecutor.h"
#include "tools/serviced/ProgramExecutor.h"
#include "tools/serviced/RouteExecutor.h"

namespace TrovServiced {

class CRecordDispatcher {
public:
    CRecordDispatcher(bool dryRun, const ServicedConfig& config);
    ExecOutcome Handle(const unsigned char* bytes, size_t size);
    CProgramExecutor& Programs() { return m_programs; }
    CFormatExecutor& Formats() { return m_formats; }

private:
    CRouteExecutor m_routes;
    CDiskExecutor m_disks;
    CGrantExecutor m_grants;
    CProgramExecutor m_programs;
    CFormatExecutor m_formats;  // last: destroyed first, waiting for a format under way
};

}  // namespace TrovServiced
