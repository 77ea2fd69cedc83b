// GrantEveryone: makes a file or a folder tree readable, changeable and deletable by every
// account (a+rw, and x for folders and for files that are executable for someone), only below
// the program folders or the mount root. The walk opens every entry relative to its open
// folder without following links: links are left alone, nothing outside the tree is reached,
// and set-id bits are dropped from the files it opens to all.
#pragma once

#include <string>

#include "tools/serviced/RecordExecutor.h"
#include "tools/serviced/ServicedConfig.h"

namespace TrovServiced {

class CGrantExecutor : public CRecordExecutor {
public:
    CGrantExecutor(bool dryRun, const ServicedConfig& config);
    ExecOutcome Carry(const TrovApp::ServiceRecord& record) override;

    // The mode a+rwX gives an entry of that mode (set-id bits dropped).
    static mode_t GrantedMode(mode_t mode);

private:
    const ServicedConfig& m_config;
};

}  // namespace TrovServiced
