// Reading each device and update-server reply from its text.
#include "net/device/ReplyReaders.h"

#include "net/device/DeviceReply.h"
#include "util/log/Logger.h"

namespace TrovNet::ReplyReaders {

namespace {
constexpr size_t kMacDigits = 12;

// Every child element's text of the named list element, in document order.
int ListTexts(const std::string& text, const char* list, std::vector<std::string>& out) {
    // Passing 0 as the transport result makes Response judge the text alone: it must parse and
    // report status "0". Texts are appended to out.
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(0, text, doc);
    if (!response)
        return 0;
    for (pugi::xml_node item : response.child(list).children()) {
        // Text and comment children are skipped, and element names are not checked; an empty
        // element adds an empty string.
        if (item.type() == pugi::node_element)
            out.push_back(item.text().get());
    }
    return 1;
}
}  // namespace

// The root must carry status "0". A missing "mode" child reads as 0, and mode is left untouched on
// failure.
int Mode(const std::string& text, unsigned& mode) {
    pugi::xml_document doc;
    if (!DeviceReply::Parse(text, doc))
        return 0;
    // This reply alone is read from the first element, whatever its name.
    const pugi::xml_node root = doc.document_element();
    if (!DeviceReply::StatusOk(root))
        return 0;
    mode = DeviceReply::Number(root, "mode");
    return 1;
}

int Status(const std::string& text) {
    pugi::xml_document doc;
    return DeviceReply::Response(0, text, doc) ? 1 : 0;
}

// Elements before the first "ssidno" are skipped. Without one, nothing is added and 1 is still
// returned. Entries are appended.
int Ssids(const std::string& text, std::vector<TrovGlobal::SSIDInfo>& ssids) {
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(0, text, doc);
    if (!response)
        return 0;
    // The first "ssidno" and every element after it, whatever their names.
    for (pugi::xml_node n = response.child("ssidno"); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element)
            continue;
        TrovGlobal::SSIDInfo info;
        info.strSSID = DeviceReply::Text(n, "ssid");
        // A missing channel reads as 0.
        info.nChannel = static_cast<int>(DeviceReply::Number(n, "channel"));
        info.strAuthentication = DeviceReply::Text(n, "auth");
        info.strEncryption = DeviceReply::Text(n, "enc");
        info.strPassword = DeviceReply::Text(n, "password");
        ssids.push_back(std::move(info));
    }
    return 1;
}

int Rssi(const std::string& text, unsigned& rssi) {
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(0, text, doc);
    if (!response)
        return 0;
    rssi = DeviceReply::Number(response, "rssi");
    return 1;
}

// Entries without an SSID are skipped, as is any SSID with a byte above 127, so a UTF-8 name such
// as "Café" is dropped. A missing "rssi" gives signal 0.
int Survey(const std::string& text, std::vector<TrovGlobal::SSIDInfo2>& list) {
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(0, text, doc);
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

// "1", "off" and a missing "radio" element all read as on.
int Radio(const std::string& text, int& on) {
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(0, text, doc);
    if (!response)
        return 0;
    // Only an explicit "0" means off.
    on = DeviceReply::Text(response, "radio") == "0" ? 0 : 1;
    return 1;
}

int Name(const std::string& text, TrovGlobal::TrovName& name) {
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(0, text, doc);
    if (!response)
        return 0;
    name.strName = DeviceReply::Text(response, "name");
    name.strVersion = DeviceReply::Text(response, "version");
    return 1;
}

// Only the length is checked: "001122AABBCC" is accepted, while "00:11:22:AA:BB:CC" (17
// characters) is rejected and leaves mac untouched.
int WanMac(const std::string& text, std::string& mac) {
    pugi::xml_document doc;
    const pugi::xml_node response = DeviceReply::Response(0, text, doc);
    if (!response)
        return 0;
    const std::string value = DeviceReply::Text(response, "mac");
    if (value.size() != kMacDigits)
        return 0;
    mac = value;
    return 1;
}

int LinkedMacs(const std::string& text, std::vector<std::string>& macs) {
    return ListTexts(text, "mac-array", macs);
}

int IpList(const std::string& text, std::vector<std::string>& ips) {
    return ListTexts(text, "ip-array", ips);
}

// This reply follows another rule: there is no status check, and the root "response" must carry
// "result" "100". A missing root reads as an empty result and is refused.
CTrovNetApi::ERR_GETHAV Version(const std::string& text, TrovGlobal::VersionInfo& info) {
    pugi::xml_document doc;
    if (!DeviceReply::Parse(text, doc)) {
        TROV_LOG_ERROR("version reply is not XML");
        return CTrovNetApi::GETHAV_BAD_REPLY;
    }
    const pugi::xml_node response = doc.child("response");
    if (DeviceReply::Text(response, "result") != "100") {
        TROV_LOG_ERROR("version reply refused: result \"%s\"",
                       DeviceReply::Text(response, "result").c_str());
        return CTrovNetApi::GETHAV_BAD_REPLY;
    }
    // An exception while assigning turns into GETHAV_BAD_REPLY, and the fields already assigned
    // keep their new values.
    try {
        info.strVersionCode = DeviceReply::Text(response, "versioncode");
        info.strVersionName = DeviceReply::Text(response, "versionname");
        info.strUrl = DeviceReply::Text(response, "url");
        info.strUpdateTime = DeviceReply::Text(response, "updatetime");
    } catch (...) {
        return CTrovNetApi::GETHAV_BAD_REPLY;
    }
    return CTrovNetApi::GETHAV_OK;
}

}  // namespace TrovNet::ReplyReaders
