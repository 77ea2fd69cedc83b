// CTrovNetApi: the device's product name and software version.
#include "net/device/DeviceReply.h"
#include "net/device/TrovNetApi.h"

namespace TrovNet {

int CTrovNetApi::GetTrovName(std::string host, TrovGlobal::TrovName& name) {
    CHttpRequest request;
    std::string reply;
    const int sent = request.ProductNameGet(host, reply);
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(sent, reply, doc);
    if (!response)
        return 0;
    name.strName = DeviceReply::Text(response, "name");
    name.strVersion = DeviceReply::Text(response, "version");
    return 1;
}

}  // namespace TrovNet
