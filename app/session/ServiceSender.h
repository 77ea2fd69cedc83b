// TrovApp::IServiceSender: where the session's parts send the companion daemon's records
// (start-up, discovery, the connection monitor). The session gives them its channel; tests
// give them a recorder. Send returns true when the daemon took the record.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "app/service/ServiceChannel.h"
#include "app/service/ServiceRecord.h"
#include "app/service/ServiceRefusal.h"
#include "app/session/SessionObserver.h"

namespace TrovApp {

class IServiceSender {
public:
    virtual ~IServiceSender() = default;
    virtual bool Send(const ServiceRecord& record) = 0;
    // The same, with the daemon's reply (a sender without replies: outcome None).
    virtual ServiceSendResult SendWithReply(const ServiceRecord& record) {
        ServiceSendResult r;
        r.status = Send(record) ? ServiceSendStatus::Done : ServiceSendStatus::Failed;
        return r;
    }
};

// The real channel (opened by the session); a failed send is logged by the channel. A record
// sent without waiting for its reply that the system refused (its policy said no, or the disk
// or network service is missing) is told to the user through tell, once per text.
class CChannelSender : public IServiceSender {
public:
    using TellFn = std::function<void(const UserMessage&)>;
    explicit CChannelSender(CServiceChannel& channel, TellFn tell = {})
        : m_channel(channel), m_tell(std::move(tell)) {}
    bool Send(const ServiceRecord& record) override {
        const ServiceSendResult r = m_channel.Send(record);
        const ServiceReason why = r.reply.reason;
        if (m_tell && r.ok() && !r.carried() &&
            (why == ServiceReason::NotAuthorized || why == ServiceReason::ServiceMissing)) {
            const uint32_t text = ServiceRefusalText(record.kind, r);
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_told.insert(text).second)
                m_tell(MakeUserMessage(kRefusalCaption, text, {}, r.reply.text));
        }
        return r.ok();
    }
    ServiceSendResult SendWithReply(const ServiceRecord& record) override {
        return m_channel.Send(record);
    }

private:
    static constexpr uint32_t kRefusalCaption = 10031;
    CServiceChannel& m_channel;
    TellFn m_tell;
    std::mutex m_lock;
    std::set<uint32_t> m_told;
};

// Keeps every record in order (tests, and a session without a daemon in the fixed set-up).
class CRecordingSender : public IServiceSender {
public:
    bool Send(const ServiceRecord& record) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_records.push_back(record);
        return true;
    }
    std::vector<ServiceRecord> Records() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records;
    }

private:
    std::mutex m_lock;
    std::vector<ServiceRecord> m_records;
};

// Record builders.
ServiceRecord NetGatewayRecord(const std::string& gateway);
ServiceRecord NetAddressRecord(const std::string& address);
ServiceRecord NetAddressViaGatewayRecord(const std::string& address, const std::string& gateway);

}  // namespace TrovApp
