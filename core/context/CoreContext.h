// TrovCore::CCoreContext: everything the core library keeps for one running member: the
// program's global data block, the access policy (with the shared drive's root), the
// file-lock table, the six stores, the chat store hook and sink, the loopback-server and
// command source addresses, the member subnets of the accept filter, the account SIDs, and
// an opaque owner the program uses to find its own object again from any of its threads.
//
// The process has one default context; a program running several members in one process
// gives each its own and installs it (CCoreContextScope) on the threads that work for that
// member. The names the rest of the library uses (CBoxManager::Instance(), TROV_DRIVE,
// SetChatMessageSink, GetLoopbackServerAddress, ...) all reach Current(): the calling
// thread's context, else the default. Threads started by the library (servers, commands,
// handler helpers) carry their creator's context (TrovUtil::StartThread).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/SharedRecords.h"
#include "core/server/AcceptFilter.h"
#include "shared/Snapshot.h"
#include "util/context/ThreadContext.h"

namespace TrovCore {

class CAccessPolicy;
class CFileLockTable;
class CMemberManager;
class CUserManager;
class CBoxManager;
class CBoxOrderManager;
class CChatMsgManager;
class CWLanConnInfoManager;

class CCoreContext {
public:
    CCoreContext();
    ~CCoreContext();
    CCoreContext(const CCoreContext&) = delete;
    CCoreContext& operator=(const CCoreContext&) = delete;

    // The context of the calling thread, else the process default.
    static CCoreContext& Current();
    // The context of every thread that never installed one. It is never destroyed, so
    // statics and threads still running at exit can use it.
    static CCoreContext& ProcessDefault();

    // The program's global data block (null until set). Set it before installing the context
    // on any thread: a scope hands the pointer to the network library as it is then.
    void SetGlobalData(TrovGlobal::GlobalData* data) { m_pGlobalData.store(data); }
    TrovGlobal::GlobalData* GlobalData() const { return m_pGlobalData.load(); }

    // The shared drive's root (kept in the access policy), bound to this context whichever
    // thread uses it.
    CDriveRoot& DriveRoot() { return m_drive; }
    CAccessPolicy& AccessPolicy() { return *m_pPolicy; }
    CFileLockTable& FileLocks() { return *m_pFileLocks; }

    CMemberManager& Members() { return *m_pMembers; }
    CUserManager& User() { return *m_pUser; }
    CBoxManager& Boxes() { return *m_pBoxes; }
    CBoxOrderManager& BoxOrder() { return *m_pBoxOrder; }
    CChatMsgManager& ChatMessages() { return *m_pChat; }
    CWLanConnInfoManager& WLanConnInfo() { return *m_pWLan; }

    // The chat store hook and sink (see SharedRecords.h).
    void SetChatMessageStore(ChatMessageStore store);
    bool StoreChatMessage(const StRecvChatMsg& msg);
    void SetChatMessageSink(ChatMessageSink sink);
    void PostChatMessage(std::unique_ptr<StRecvChatMsg> msg);

    // The peer addresses (see PeerAddresses.h); "" stands for the built-in choice.
    void SetLoopbackServerAddress(const std::string& ip) { m_loopback.Set(ip); }
    std::string LoopbackServerAddress() const;
    void SetCommandSourceAddress(const std::string& ip) { m_source.Set(ip); }
    std::string CommandSourceAddress() const { return m_source.Value(); }

    // The subnets of the member addresses discovery found (see AcceptFilter.h).
    TrovGlobal::CSnapshot<std::vector<CSubnet>>& MemberSubnets() { return m_memberSubnets; }

    // The accounts of the logged-on user (start-up fills it; nothing else changes it).
    std::vector<StWinUserOrGroupSID>& WinUserOrGroupSIDs() { return m_sids; }

    // Whatever the program keeps for this member (the library never looks at it).
    void SetOwner(void* owner) { m_pOwner.store(owner); }
    void* Owner() const { return m_pOwner.load(); }

    // Points the core and network slots of a thread context at this context.
    void Bind(TrovUtil::ThreadContext& context);

private:
    std::atomic<TrovGlobal::GlobalData*> m_pGlobalData{nullptr};
    std::atomic<void*> m_pOwner{nullptr};
    std::unique_ptr<CAccessPolicy> m_pPolicy;
    CDriveRoot m_drive;
    std::unique_ptr<CFileLockTable> m_pFileLocks;
    std::unique_ptr<CMemberManager> m_pMembers;
    std::unique_ptr<CUserManager> m_pUser;
    std::unique_ptr<CBoxManager> m_pBoxes;
    std::unique_ptr<CBoxOrderManager> m_pBoxOrder;
    std::unique_ptr<CChatMsgManager> m_pChat;
    std::unique_ptr<CWLanConnInfoManager> m_pWLan;
    std::mutex m_chatLock;
    ChatMessageStore m_chatStore;
    ChatMessageSink m_chatSink;
    TrovGlobal::CSnapshot<std::string> m_loopback;
    TrovGlobal::CSnapshot<std::string> m_source;
    TrovGlobal::CSnapshot<std::vector<CSubnet>> m_memberSubnets;
    std::vector<StWinUserOrGroupSID> m_sids;
};

// Installs a core context on the calling thread (its core slot, and its global data block
// in the network slot); the thread's other slots stay as they are. Restores the previous
// context on destruction.
class CCoreContextScope {
public:
    explicit CCoreContextScope(CCoreContext& context);
    CCoreContextScope(const CCoreContextScope&) = delete;
    CCoreContextScope& operator=(const CCoreContextScope&) = delete;

private:
    static TrovUtil::ThreadContext With(CCoreContext& context);
    TrovUtil::CThreadContextScope m_scope;
};

}  // namespace TrovCore
