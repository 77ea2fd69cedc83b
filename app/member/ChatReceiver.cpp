// Received chat records into the chat store.
#include "app/member/ChatReceiver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/store/ChatMsgManager.h"
#include "util/log/Logger.h"

namespace TrovApp {

int AddChatMsgLocked(const TrovCore::CChatMsg& msg) {
    auto& store = TrovCore::CChatMsgManager::Instance();
    const std::string lockPath = store.GetFolder() + "/.lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0)
        TROV_LOG_ERROR("chat store lock %s not taken", lockPath.c_str());
    const int result = store.AddMsg(msg);
    if (fd >= 0)
        ::close(fd);  // releases the lock
    return result;
}

TrovCore::CChatMsg ChatMsgFromRecord(const TrovCore::StRecvChatMsg& record) {
    TrovCore::CChatMsg msg;
    msg.m_strFromID = record.strFromID;
    msg.m_strFromName = record.strFromName;
    msg.m_strToID = record.strToIDs;
    msg.m_strToName = record.strToNames;
    msg.m_strText = record.strChatMsg;
    msg.m_strDateTime = record.strSendDT;
    return msg;
}

int StoreReceivedChat(std::unique_ptr<TrovCore::StRecvChatMsg> record) {
    if (!record)
        return 0;
    const TrovCore::CChatMsg msg = ChatMsgFromRecord(*record);
    if (!AddChatMsgLocked(msg)) {
        TROV_LOG_ERROR("chat message from %s (%s) not stored", record->strFromName.c_str(),
                       record->strFromIP.c_str());
        return 0;
    }
    TROV_LOG_INFO("chat message from %s (%s) stored", record->strFromName.c_str(),
                  record->strFromIP.c_str());
    return 1;
}

}  // namespace TrovApp
