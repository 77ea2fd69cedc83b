// TrovCore::CGetFilePropertyCommand: reads the properties of a file or folder of a member
// (the 48-byte StFileProperty). For a folder the member counts its whole tree while the
// command runs: every intermediate answer updates the record at once, so a caller polling
// GetFileProperty from another thread sees the counts grow until the final answer.
#pragma once

#include <mutex>

#include "core/command/PathQueryCommand.h"
#include "core/protocol/FileProperty.h"

namespace TrovCore {

class CGetFilePropertyCommand : public CPathQueryCommand {
public:
    CGetFilePropertyCommand() : CPathQueryCommand(CMD_GET_FILE_PROPERTY) {}

    // A copy of the record as last received (safe while the job runs on its own thread).
    StFileProperty GetFileProperty() const;

protected:
    bool DoSubJob2(const Packet& in, Packet& out) override;
    bool TakeResult(const Packet& in) override;

private:
    void Store(const Packet& in);

    mutable std::mutex m_mutex;
    StFileProperty m_property;
};

}  // namespace TrovCore
