// Received chat records into the chat store.
#include "app/member/ChatReceiver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/store/ChatMsgManager.h"
#include "util/fs/AtomicFile.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

// Holds the chat store's lock file ("<folder>/.lock", flock) for a scope.
class ChatFolderLock {
public:
    // Creates the lock file if needed (mode 0600) and blocks in flock until every other holder of
    // the same file, in this or another process, has released its exclusive lock.
    explicit ChatFolderLock(const std::string& folder) {
        const std::string lockPath = folder + "/.lock";
        m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0)
            TROV_LOG_ERROR("chat store lock %s not taken", lockPath.c_str());
    }
    ~ChatFolderLock() {
        if (m_fd >= 0)
            ::close(m_fd);  // releases the lock
    }
    // Copying is deleted so that exactly one object owns the descriptor; a copy would close it a
    // second time and drop the lock before the scope ends.
    ChatFolderLock(const ChatFolderLock&) = delete;
    ChatFolderLock& operator=(const ChatFolderLock&) = delete;

private:
    int m_fd = -1;
};

}  // namespace

int AddChatMsgLocked(const TrovCore::CChatMsg& msg) {
    auto& store = TrovCore::CChatMsgManager::Instance();
    // The lock object is made before AddMsg and lives until the return, so the store's whole
    // read-and-replace of the day file runs while the lock is held.
    ChatFolderLock lock(store.GetFolder());
    return store.AddMsg(msg);
}

size_t RemoveStaleChatTempFiles() {
    const std::string folder = TrovCore::CChatMsgManager::Instance().GetFolder();
    // An empty folder returns 0 without locking anything, since the lock path would otherwise
    // become "/.lock".
    if (folder.empty())
        return 0;
    ChatFolderLock lock(folder);
    return TrovUtil::Fs::RemoveStaleTempFiles(folder);
}

// The receivers' ids and names are copied as the record holds them, one string each; the sender's
// IP is not part of the message and appears only in the log lines of StoreReceivedChat.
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

int StoreReceivedChat(const TrovCore::StRecvChatMsg& record) {
    const TrovCore::CChatMsg msg = ChatMsgFromRecord(record);
    if (!AddChatMsgLocked(msg)) {
        TROV_LOG_ERROR("chat message from %s (%s) not stored", record.strFromName.c_str(),
                       record.strFromIP.c_str());
        return 0;
    }
    TROV_LOG_INFO("chat message from %s (%s) stored", record.strFromName.c_str(),
                  record.strFromIP.c_str());
    return 1;
}

}  // namespace TrovApp
