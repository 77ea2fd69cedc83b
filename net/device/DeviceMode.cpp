// CTrovNetApi: reading and setting the device's operating mode.
#include "net/device/DeviceReply.h"
#include "net/device/DeviceSettle.h"
#include "net/device/TrovNetApi.h"

namespace TrovNet {

int DeviceReply::ReadMode(CHttpRequest& request, const std::string& host, unsigned& mode) {
    std::string reply;
    if (request.ApModeGet(host, reply) != 0)
        return 0;
    pugi::xml_document doc;
    if (!DeviceReply::Parse(reply, doc))
        return 0;
    // This reply alone is read from the first element, whatever its name.
    const pugi::xml_node root = doc.document_element();
    if (!DeviceReply::StatusOk(root))
        return 0;
    mode = DeviceReply::Number(root, "mode");
    return 1;
}

int CTrovNetApi::GetTrovMode(const std::string& host, unsigned& mode) {
    CHttpRequest request;
    return DeviceReply::ReadMode(request, host, mode);
}

int CTrovNetApi::SetTrovMode(const std::string& host, int mode) {
    CHttpRequest request;
    std::string reply;
    const int sent = request.ApModeSet(host, mode, reply);
    pugi::xml_document doc;
    if (!DeviceReply::Response(sent, reply, doc))
        return 0;
    WaitForDeviceToSettle();
    return 1;
}

}  // namespace TrovNet
