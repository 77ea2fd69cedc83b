// Builders of the routing records that start-up, discovery and the monitor send.
#include "app/session/ServiceSender.h"

namespace TrovApp {

ServiceRecord NetGatewayRecord(const std::string& gateway) {
    ServiceRecord r;
    r.kind = ServiceRecordKind::NetGateway;
    r.gateway = gateway;
    return r;
}

ServiceRecord NetAddressRecord(const std::string& address) {
    ServiceRecord r;
    r.kind = ServiceRecordKind::NetAddress;
    r.address = address;
    return r;
}

ServiceRecord NetAddressViaGatewayRecord(const std::string& address, const std::string& gateway) {
    ServiceRecord r;
    r.kind = ServiceRecordKind::NetAddressViaGateway;
    r.address = address;
    r.gateway = gateway;
    return r;
}

}  // namespace TrovApp
