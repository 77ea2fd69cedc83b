// CTrovNetApi: finding the device and this PC's address on its network, and the addresses
// at which the other members may be reached (the device's DHCP clients, and one fixed host
// behind every device linked to it over the WAN side).
#include <string>

#include "net/device/DeviceReply.h"
#include "net/device/ReplyReaders.h"
#include "net/device/TrovNetApi.h"
#include "net/discovery/AdapterTable.h"
#include "net/discovery/NetGlobal.h"
#include "net/http/CancelToken.h"
#include "shared/GlobalData.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovNet {

namespace {

constexpr size_t kMacDigits = 12;
constexpr uint32_t kLocalIpBuffer = 16;  // at most 15 characters of "LOCAL_IP" are taken

bool Cancelled(const std::atomic<int>& cancel) {
    return cancel.load() != 0;
}

// The ".100" host of a linked device's subnet: "A.B.C.1" becomes "A.B.C.100".
std::string MemberHostOf(const std::string& gatewayIP) {
    return gatewayIP.substr(0, gatewayIP.rfind('.')) + ".100";
}

int ReadApIPs(CHttpRequest& request, const std::string& host, std::string& gatewayIP,
              std::string& netIP,
              void (*mac2ip)(const std::string&, int, std::string&, std::string&)) {
    std::string reply, mac;
    if (request.WanMacTableGet(host, reply) != 0 || !ReplyReaders::WanMac(reply, mac))
        return 0;
    mac2ip(mac, 0, gatewayIP, netIP);
    return 1;
}

}  // namespace

void CTrovNetApi::MAC2IP(const std::string& mac, int keepLastByte, std::string& gatewayIP,
                         std::string& netIP) {
    if (mac.size() < kMacDigits)
        return;
    using TrovUtil::CMisc;
    const unsigned a = static_cast<unsigned>(CMisc::StringToUInt64(mac.substr(6, 2), 16));
    const unsigned b = static_cast<unsigned>(CMisc::StringToUInt64(mac.substr(8, 2), 16));
    unsigned c = static_cast<unsigned>(CMisc::StringToUInt64(mac.substr(10, 2), 16));
    // The device's own subnet is one below the byte of its WAN MAC (00 wraps to 255).
    if (keepLastByte == 0)
        c = (c + 255) % 256;
    const std::string abc = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
    gatewayIP = abc + ".1";
    netIP = "10." + abc;
}

int CTrovNetApi::GetGateway(std::string& gateway, std::string& localIP) {
    const TrovGlobal::GlobalData* global = GlobalDataPointer();
    // Fixed-address mode: this PC's address comes from the settings, nothing is probed.
    if (global != nullptr && global->bNoUseTrov != 0) {
        const std::string ip = TrovUtil::CIniFile::GetProfileString(
            "MISC", "LOCAL_IP", "", TrovUtil::MiscIniPath(), kLocalIpBuffer);
        if (ip.empty())
            return 0;
        localIP = ip;
        return 1;
    }
    const uint32_t softwareType = global != nullptr ? global->nSoftwareType.load() : 0;
    // Over Wi-Fi the device is behind the Wi-Fi adapter; on USB it is a wired Ethernet link.
    const uint32_t type = softwareType != 0 ? ADAPTER_TYPE_IEEE80211 : ADAPTER_TYPE_ETHERNET;
    const char* description = (global != nullptr && softwareType == 0) ? "Ethernet" : nullptr;

    std::vector<CGateway::_struct_IP_ADDRESS> adapters;
    CGateway::GetAdapterAddresses(adapters, type, description);
    for (const auto& adapter : adapters) {
        unsigned mode = 0;
        if (GetTrovMode(adapter.strGateway, mode)) {
            gateway = adapter.strGateway;
            localIP = adapter.strIP;
            TROV_LOG_INFO("device found at %s, this PC is %s", gateway.c_str(), localIP.c_str());
            return 1;
        }
    }
    gateway.clear();
    localIP.clear();
    TROV_LOG_ERROR("no device answers behind any adapter");
    return 0;
}

int CTrovNetApi::GetAllIPsInTrovNet(int skipModeQuery, const std::string& gateway,
                                    std::vector<std::string>& ips, const std::atomic<int>& cancel) {
    if (gateway.empty())
        return 0;
    std::string host = gateway;
    CHttpRequest request;
    request.SetCancelFlag(&cancel);  // a stop request also ends the exchange in progress

    if (skipModeQuery == 0) {
        unsigned mode = 0;
        if (!DeviceReply::ReadMode(request, gateway, mode) || Cancelled(cancel))
            return 0;
        if (mode == 1) {
            std::string apGateway, apNet;
            if (ReadApIPs(request, gateway, apGateway, apNet, &MAC2IP))
                host = apGateway;
        }
    }
    if (Cancelled(cancel))
        return 0;

    // One member host behind every linked device other than this one.
    std::string reply;
    std::vector<std::string> macs;
    if (request.WanLinkupBssid(host, reply) != 0 || !ReplyReaders::LinkedMacs(reply, macs))
        return 0;
    std::vector<std::string> linked;
    for (const std::string& mac : macs) {
        if (Cancelled(cancel))
            return 0;
        std::string linkedGateway, linkedNet;
        MAC2IP(mac, 1, linkedGateway, linkedNet);
        if (linkedGateway != host)
            linked.push_back(linkedGateway);
    }
    for (const std::string& ip : linked) {
        if (ip.size() >= 7)
            ips.push_back(MemberHostOf(ip));
    }

    // The PCs behind this device.
    reply.clear();
    if (request.DhcpTbl(host, reply) != 0)
        return 0;
    return ReplyReaders::IpList(reply, ips);
}

int CTrovNetApi::GetAllIPsInTrovNet(int skipModeQuery, const std::string& gateway,
                                    std::vector<std::string>& ips, CCancelToken& cancel) {
    // Every exchange below registers with the token, whose Cancel interrupts its wait; the
    // token's flag is also what the steps between the exchanges look at.
    CCancelScope scope(cancel);
    return GetAllIPsInTrovNet(skipModeQuery, gateway, ips, cancel.Flag());
}

int CTrovNetApi::GetTrovAPIPs(const std::string& host, std::string& gatewayIP, std::string& netIP) {
    CHttpRequest request;
    return ReadApIPs(request, host, gatewayIP, netIP, &MAC2IP);
}

int CTrovNetApi::GetDHCPTable(const std::string& host, std::vector<std::string>& ips) {
    CHttpRequest request;
    std::string reply;
    if (request.DhcpTbl(host, reply) != 0)
        return 0;
    return ReplyReaders::IpList(reply, ips);
}

}  // namespace TrovNet
