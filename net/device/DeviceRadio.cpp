// CTrovNetApi: the device's radio switch, its upstream signal and its site survey.

#include "net/device/DeviceReply.h"
#include "net/device/DeviceSettle.h"
#include "net/device/TrovNetApi.h"

namespace TrovNet {

int CTrovNetApi::EnableRadio(const std::string& host, int on) {
    CHttpRequest request;
    std::string reply;
    const int sent = request.RadioOnOffSet(host, on, reply);
    pugi::xml_document doc;
    if (!DeviceReply::Response(sent, reply, doc))
        return 0;
    WaitForDeviceToSettle();
    return 1;
}

int CTrovNetApi::GetRadioStatus(const std::string& host, int& on) {
    CHttpRequest request;
    std::string reply;
    const int sent = request.RadioOnOffGet(host, reply);
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(sent, reply, doc);
    if (!response)
        return 0;
    // Only an explicit "0" means off.
    on = DeviceReply::Text(response, "radio") == "0" ? 0 : 1;
    return 1;
}

int CTrovNetApi::GetAPRssi(const std::string& host, unsigned& rssi) {
    CHttpRequest request;
    std::string reply;
    const int sent = request.ApRssiGet(host, reply);
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(sent, reply, doc);
    if (!response)
        return 0;
    rssi = DeviceReply::Number(response, "rssi");
    return 1;
}

int CTrovNetApi::GetSSIDList(const std::string& host, std::vector<TrovGlobal::SSIDInfo2>& list) {
    CHttpRequest request;
    std::string reply;
    const int sent = request.ApSiteSurveyGet(host, reply);
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(sent, reply, doc);
    if (!response)
        return 0;
    for (pugi::xml_node entry : response.child("wifi-array").children()) {
        if (entry.type() != pugi::node_element)
            continue;
        TrovGlobal::SSIDInfo2 info;
        info.strSSID = DeviceReply::Text(entry, "ssid");
        if (info.strSSID.empty())
            continue;
        bool ascii = true;
        for (unsigned char c : info.strSSID)
            ascii = ascii && c <= 127;
        if (!ascii)
            continue;  // names the user could not type are not offered
        info.nSignal = static_cast<int>(DeviceReply::Number(entry, "rssi"));
        list.push_back(std::move(info));
    }
    return 1;
}

}  // namespace TrovNet
