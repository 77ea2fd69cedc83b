// TrovApp::IServiceSender: where the session's parts send the companion daemon's records
// (start-up, discovery, the connection monitor). The session gives them its channel; tests
// give them a recorder. Send returns true when the daemon took the record.
#pragma once

#include <mutex>
#include <vector>

#include "app/service/ServiceChannel.h"
#include "app/service/ServiceRecord.h"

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

// The real channel (opened by the session); a failed send is logged by the channel.
class CChannelSender : public IServiceSender {
public:
    explicit CChannelSender(CServiceChannel& channel) : m_channel(channel) {}
    bool Send(const ServiceRecord& record) override { return m_channel.Send(record).ok(); }
    ServiceSendResult SendWithReply(const ServiceRecord& record) override {
        return m_channel.Send(record);
    }

private:
    CServiceChannel& m_channel;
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
