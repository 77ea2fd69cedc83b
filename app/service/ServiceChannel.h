// TrovApp::CServiceChannel: the application's side of the channel to the companion daemon.
// The daemon (a process of this user) creates a 1 MiB shared block and a manual-reset event,
// both 0600 with the user's id in their names; a sender takes its turn (the block's write
// permission, shared by every process of the user, so two senders never tear one record),
// waits while the event is signalled (the daemon is busy with another record), copies its
// record to the start of the block, clears the reply area, signals the event, waits until the
// daemon has reset it and reads the daemon's reply (ServiceReply.h). Every wait ends at one
// deadline per record: a daemon that never resets the event gives a clear error instead of a
// hang.
#pragma once

#include <cstdint>
#include <string>

#include "app/service/ServiceRecord.h"
#include "app/service/ServiceReply.h"
#include "util/ipc/NamedEvent.h"
#include "util/ipc/SharedMemory.h"

namespace TrovApp {

enum class ServiceSendStatus { Done, NotOpen, BadRecord, Timeout, Failed };

struct ServiceSendResult {
    ServiceSendStatus status = ServiceSendStatus::Failed;
    std::string error;  // empty when Done
    ServiceReply reply;  // what the daemon said about the record (Done only)
    bool ok() const { return status == ServiceSendStatus::Done; }
    // Taken, and not refused or failed by the daemon.
    bool carried() const {
        return ok() && reply.outcome != ServiceOutcome::Refused &&
               reply.outcome != ServiceOutcome::Failed;
    }
};

class CServiceChannel {
public:
    static constexpr const char* kEventName =
        "Global\\TROV_SERVICE_COMMAND_EVENT_{9C5CC1EA-560A-4a6c-A828-8D28BF737C1A}";
    static constexpr const char* kBlockName =
        "Global\\TROV_SERVICE_SHARED_MEMORY_{9C5CC1EA-560A-4a6c-A828-8D28BF737C1A}";
    static constexpr unsigned kBlockSize = 1048576;

    CServiceChannel() = default;
    CServiceChannel(const CServiceChannel&) = delete;
    CServiceChannel& operator=(const CServiceChannel&) = delete;

    // Opens the daemon's block and event; both must exist. Empty text, or the error (logged).
    std::string Open();
    bool IsOpen() const { return m_event.IsOpen() && m_block.GetDataPtr() != nullptr; }
    void Close();

    // Sends one encoded record; the whole exchange ends within limitMs (negative: no limit).
    ServiceSendResult Send(const ServiceRecordBytes& record, int64_t limitMs);
    // Encodes and sends; a record that cannot be encoded is BadRecord and nothing is sent.
    ServiceSendResult Send(const ServiceRecord& record, int64_t limitMs);
    // The same within Timings().serviceResetLimitMs, the limit the program uses.
    ServiceSendResult Send(const ServiceRecord& record);

private:
    TrovUtil::CNamedEvent m_event;
    TrovUtil::CSharedMemory m_block;
};

}  // namespace TrovApp
