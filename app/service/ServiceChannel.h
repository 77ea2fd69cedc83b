// TrovApp::CServiceChannel: the application's side of the channel to the companion daemon.
// The daemon creates a 1 MiB shared block and a manual-reset event; a sender waits while the
// event is signalled (the daemon is busy with another record), copies its record to the start
// of the block, signals the event and waits until the daemon has reset it. Both waits block on
// the event (no polling) and end at one deadline per record: a daemon that never resets the
// event gives a clear error instead of a hang. Senders of one process take turns.
#pragma once

#include <cstdint>
#include <string>

#include "app/service/ServiceRecord.h"
#include "util/ipc/NamedEvent.h"
#include "util/ipc/SharedMemory.h"

namespace TrovApp {

enum class ServiceSendStatus { Done, NotOpen, BadRecord, Timeout, Failed };

struct ServiceSendResult {
    ServiceSendStatus status = ServiceSendStatus::Failed;
    std::string error;  // empty when Done
    bool ok() const { return status == ServiceSendStatus::Done; }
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
