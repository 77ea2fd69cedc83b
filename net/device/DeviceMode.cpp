// CTrovNetApi: reading and setting the device's operating mode.
#include "net/device/DeviceReply.h"
#include "net/device/DeviceSettle.h"
#include "net/device/ReplyReaders.h"
#include "net/device/TrovNetApi.h"

namespace TrovNet {

// The mode is written only when the transport result is 0 and the reply's first element reports
// status "0"; otherwise it is left as it was.
int DeviceReply::ReadMode(CHttpRequest& request, const std::string& host, unsigned& mode) {
    std::string reply;
    if (request.ApModeGet(host, reply) != 0)
        return 0;
    return ReplyReaders::Mode(reply, mode);
}

int CTrovNetApi::GetTrovMode(const std::string& host, unsigned& mode) {
    CHttpRequest request;
    return DeviceReply::ReadMode(request, host, mode);
}

// The settle pause follows only an accepted change. The call returns 1 after the pause, which ends
// early when the thread's cancel token fires.
int CTrovNetApi::SetTrovMode(const std::string& host, int mode) {
    CHttpRequest request;
    std::string reply;
    if (request.ApModeSet(host, mode, reply) != 0 || !ReplyReaders::Status(reply))
        return 0;
    WaitForDeviceToSettle();
    return 1;
}

}  // namespace TrovNet
