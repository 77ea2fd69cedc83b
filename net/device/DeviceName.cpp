// CTrovNetApi: the device's product name and software version.
#include "net/device/ReplyReaders.h"
#include "net/device/TrovNetApi.h"

namespace TrovNet {

int CTrovNetApi::GetTrovName(std::string host, TrovGlobal::TrovName& name) {
    CHttpRequest request;
    std::string reply;
    if (request.ProductNameGet(host, reply) != 0)
        return 0;
    return ReplyReaders::Name(reply, name);
}

}  // namespace TrovNet
