// Refusals of the companion daemon as catalogue texts (see ServiceRefusal.h).
#include "app/service/ServiceRefusal.h"

namespace TrovApp {

// Returns 0 when the record was carried out. Any send failure gives the no-answer text, whatever
// the reply holds. A reason is mapped to network or disk texts by the kind. None and Other fall
// back to the kind: route refused, program refused, or disk-not-mounted for every other kind,
// GrantEveryone included.
uint32_t ServiceRefusalText(ServiceRecordKind kind, const ServiceSendResult& result) {
    if (result.carried())
        return 0;
    if (!result.ok())
        return kTextDaemonNoAnswer;
    const bool net = kind == ServiceRecordKind::NetGateway ||
                     kind == ServiceRecordKind::NetAddress ||
                     kind == ServiceRecordKind::NetAddressViaGateway;
    switch (result.reply.reason) {
        case ServiceReason::NotAuthorized:
            return net ? kTextRouteNotAuthorized : kTextDiskNotAuthorized;
        case ServiceReason::ServiceMissing:
            return net ? kTextNetServiceMissing : kTextDiskServiceMissing;
        case ServiceReason::NotDeviceDisk:
            return kTextNotDeviceDisk;
        case ServiceReason::NotDeviceNet:
        case ServiceReason::RouteExists:
            return kTextRouteRefused;
        case ServiceReason::NoProgram:
            return kTextProgramRefused;
        case ServiceReason::None:
        case ServiceReason::Other:
            break;
    }
    if (net)
        return kTextRouteRefused;
    if (kind == ServiceRecordKind::RunProgram)
        return kTextProgramRefused;
    return kTextDiskNotMounted;
}

}  // namespace TrovApp
