// The reply of every device and update-server request, read from its text once the exchange
// has succeeded: each reader applies the reply rules (well-formed XML, root "response",
// status "0") and hands back the values its operation reports. The operations call them
// after their exchange; the reply tests and the reply fuzz target call them directly.
// Results are 1 for success and 0 for failure; outputs are left alone on failure, except
// that list outputs are appended to.
#pragma once

#include <string>
#include <vector>

#include "net/device/TrovNetApi.h"
#include "shared/SSIDInfo.h"
#include "shared/TrovName.h"
#include "shared/VersionInfo.h"

namespace TrovNet::ReplyReaders {

// The mode reply, read from the document's first element whatever its name.
int Mode(const std::string& text, unsigned& mode);
// A setting's reply: only the status counts.
int Status(const std::string& text);
// The first "ssidno" element and every element after it, one record each.
int Ssids(const std::string& text, std::vector<TrovGlobal::SSIDInfo>& ssids);
int Rssi(const std::string& text, unsigned& rssi);
// The survey's "wifi-array"; entries with an empty or non-ASCII SSID are left out.
int Survey(const std::string& text, std::vector<TrovGlobal::SSIDInfo2>& list);
// 0 only when "radio" is exactly "0", else 1.
int Radio(const std::string& text, int& on);
int Name(const std::string& text, TrovGlobal::TrovName& name);
// The device's WAN MAC: exactly 12 characters, else failure.
int WanMac(const std::string& text, std::string& mac);
// The texts of the children of "mac-array" (linked devices) or "ip-array" (DHCP clients).
int LinkedMacs(const std::string& text, std::vector<std::string>& macs);
int IpList(const std::string& text, std::vector<std::string>& ips);
// The update server's reply: GETHAV_OK with the record filled, or GETHAV_BAD_REPLY.
CTrovNetApi::ERR_GETHAV Version(const std::string& text, TrovGlobal::VersionInfo& info);

}  // namespace TrovNet::ReplyReaders
