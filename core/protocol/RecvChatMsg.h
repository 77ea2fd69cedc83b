// TrovCore::StRecvChatMsg: a chat message accepted by this PC's server, as handed to the
// program. The receiver owns it.
#pragma once

#include <string>

namespace TrovCore {

struct StRecvChatMsg {
    std::string strFromID;
    std::string strFromName;
    std::string strFromIP;
    std::string strToIDs;    // ";"-separated
    std::string strToNames;  // ";"-separated, same order
    std::string strToIPs;    // ";"-separated, same order
    std::string strSendDT;   // decimal number text
    std::string strChatMsg;
};

}  // namespace TrovCore
