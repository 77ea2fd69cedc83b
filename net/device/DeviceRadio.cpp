// CTrovNetApi: the device's radio switch, its upstream signal and its site survey.

#include "net/device/DeviceSettle.h"
#include "net/device/ReplyReaders.h"
#include "net/device/TrovNetApi.h"

namespace TrovNet {

// Gives 0 when the transport fails or the reply's status is not "0"; only a change the device
// accepted is followed by the settle pause.
int CTrovNetApi::EnableRadio(const std::string& host, int on) {
    CHttpRequest request;
    std::string reply;
    if (request.RadioOnOffSet(host, on, reply) != 0 || !ReplyReaders::Status(reply))
        return 0;
    WaitForDeviceToSettle();
    return 1;
}

// on becomes 1 unless the reply's "radio" text is exactly "0", and it is left untouched when the
// exchange fails.
int CTrovNetApi::GetRadioStatus(const std::string& host, int& on) {
    CHttpRequest request;
    std::string reply;
    if (request.RadioOnOffGet(host, reply) != 0)
        return 0;
    return ReplyReaders::Radio(reply, on);
}

// rssi is left untouched when the exchange or the reply fails.
int CTrovNetApi::GetAPRssi(const std::string& host, unsigned& rssi) {
    CHttpRequest request;
    std::string reply;
    if (request.ApRssiGet(host, reply) != 0)
        return 0;
    return ReplyReaders::Rssi(reply, rssi);
}

// Entries are appended to list, which is not cleared first.
int CTrovNetApi::GetSSIDList(const std::string& host, std::vector<TrovGlobal::SSIDInfo2>& list) {
    CHttpRequest request;
    std::string reply;
    if (request.ApSiteSurveyGet(host, reply) != 0)
        return 0;
    return ReplyReaders::Survey(reply, list);
}

}  // namespace TrovNet
