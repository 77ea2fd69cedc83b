// Sending records to the companion daemon (see ServiceChannel.h).
#include "app/service/ServiceChannel.h"

#include <time.h>

#include <cstring>
#include <mutex>

#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

// This mutex is file-scoped, so every CServiceChannel in the process waits on the same one.
std::mutex g_sendLock;  // the senders of this process take turns
constexpr int64_t kOpenLimitMs = 5000;

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 12 s and 345678901 ns give 12345 ms.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A negative deadline means no limit and gives -1. A deadline already passed gives 0, never a
// negative value, which would mean waiting without limit.
int64_t LeftMs(int64_t deadline) {
    if (deadline < 0)
        return -1;
    const int64_t left = deadline - NowMs();
    return left > 0 ? left : 0;
}

}  // namespace

std::string CServiceChannel::Open() {
    Close();
    // The event is opened, not created, so the companion daemon must have made it already.
    if (!m_event.Open(kEventName, TrovUtil::EventKind::ManualReset)) {
        const std::string err =
            "companion daemon channel: the command event is missing "
            "(is quillora-serviced running?)";
        TROV_LOG_ERROR("%s", err.c_str());
        return err;
    }
    TrovUtil::SharedMemoryOptions options;
    options.initWaitLimitMs = kOpenLimitMs;
    // A block too small to hold the reply area is refused, because ClearServiceReply and
    // ReadServiceReply write and read there.
    if (!m_block.Init(kBlockSize, kBlockName, 1, options) ||
        m_block.GetSize() < kServiceReplyOffset + kServiceReplySize) {
        m_event.Close();
        const std::string err = "companion daemon channel: the shared block cannot be opened";
        TROV_LOG_ERROR("%s", err.c_str());
        return err;
    }
    return {};
}

void CServiceChannel::Close() {
    m_event.Close();
    // Assigning a default-constructed object releases the block that was held.
    m_block = TrovUtil::CSharedMemory();
}

ServiceSendResult CServiceChannel::Send(const ServiceRecord& record) {
    return Send(record, TrovUtil::Timings().serviceResetLimitMs);
}

ServiceSendResult CServiceChannel::Send(const ServiceRecord& record, int64_t limitMs) {
    ServiceRecordBytes bytes{};
    const ServiceCodecResult enc = EncodeServiceRecord(record, bytes);
    if (!enc.ok()) {
        TROV_LOG_ERROR("companion daemon record not sent: %s", enc.error.c_str());
        return {ServiceSendStatus::BadRecord, enc.error, {}};
    }
    return Send(bytes, limitMs);
}

ServiceSendResult CServiceChannel::Send(const ServiceRecordBytes& record, int64_t limitMs) {
    std::lock_guard<std::mutex> turn(g_sendLock);
    if (!IsOpen())
        return {ServiceSendStatus::NotOpen, "companion daemon channel not open", {}};
    // One deadline covers the write turn and both event waits, so limitMs bounds the whole send
    // rather than each stage.
    const int64_t deadline = limitMs >= 0 ? NowMs() + limitMs : -1;
    auto waitReset = [&](const char* stage) -> ServiceSendResult {
        switch (m_event.WaitReset(LeftMs(deadline))) {
            case TrovUtil::EventWait::Signalled:
                return {ServiceSendStatus::Done, {}, {}};
            case TrovUtil::EventWait::Timeout: {
                // The message reports the full limitMs, not the time that was left for this stage.
                const std::string err = std::string(
                                            "companion daemon did not reset the command "
                                            "event within ") +
                                        std::to_string(limitMs) + " ms (" + stage + ")";
                TROV_LOG_ERROR("%s", err.c_str());
                return {ServiceSendStatus::Timeout, err, {}};
            }
            case TrovUtil::EventWait::Failed:
                break;
        }
        TROV_LOG_ERROR("companion daemon channel: waiting for the event failed");
        return {ServiceSendStatus::Failed, "waiting for the command event failed", {}};
    };
    // The turn among the user's processes: the block's write permission.
    if (!m_block.WaitCanWrite(LeftMs(deadline))) {
        const std::string err = "another sender kept the companion daemon channel for " +
                                std::to_string(limitMs) + " ms";
        TROV_LOG_ERROR("%s", err.c_str());
        return {ServiceSendStatus::Timeout, err, {}};
    }
    // Once WaitCanWrite has succeeded, the destructor restores write permission on every return
    // below, including error returns.
    struct Turn {
        TrovUtil::CSharedMemory& block;
        ~Turn() { block.EnableWrite(); }
    } turnAcross{m_block};
    // An event still set means the daemon has not yet reset it for an earlier record, so the new
    // record would overwrite it.
    ServiceSendResult r = waitReset("busy with an earlier record");
    if (!r.ok())
        return r;
    // The record and the cleared reply area are both in place before Set, so the daemon never sees
    // a partial record or a stale reply.
    std::memcpy(m_block.GetDataPtr(), record.data(), record.size());
    ClearServiceReply(m_block.GetDataPtr());
    if (!m_event.Set())
        return {ServiceSendStatus::Failed, "signalling the command event failed", {}};
    // The reply is read only after the daemon has reset the event following this record's signal.
    r = waitReset("record not taken");
    if (r.ok())
        r.reply = ReadServiceReply(m_block.GetDataPtr());
    return r;
}

}  // namespace TrovApp
