// TrovCore::CLockFileCommand (code 16): keeps a file on a member open, so that block commands
// to that member can name the member's handle instead of the path. The job always runs on a
// thread of its own: once the member has sent its handle (IsLocked), the job holds the
// connection until UnLock (or a cancel), then tells the member to release the handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/command/Command.h"

namespace TrovCore {

class CLockFileCommand : public CCommand {
public:
    static constexpr uint8_t MODE_READ = 1;  // any other mode opens for writing
    static constexpr uint8_t MODE_WRITE = 2;

    CLockFileCommand() = default;
    ~CLockFileCommand() override;

    using CCommand::Begin;
    virtual void Begin(const std::string& ip, uint32_t port, uint8_t mode, const std::string& path,
                       int32_t retry);

    bool IsLocked() const { return m_llFileHandle.load() != -1; }
    int64_t GetFileHandle() const { return m_llFileHandle.load(); }
    void UnLock() { m_bUnlock = 1; }

protected:
    bool DoSubJob1(Packet& out) override;
    bool DoSubJob2(const Packet& in, Packet& out) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;

private:
    uint8_t m_byMode = MODE_READ;
    std::string m_strPath;
    std::atomic<int64_t> m_llFileHandle{-1};
    std::atomic<int32_t> m_bUnlock{0};
    uint8_t m_byUnlockByte = 1;
};

}  // namespace TrovCore
