// The core library's state of one member, and the choice of the calling thread's.
#include "core/context/CoreContext.h"

#include "core/access/AccessPolicy.h"
#include "core/server/FileLockTable.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "core/store/ChatMsgManager.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "core/store/WLanConnInfoManager.h"
#include "shared/Constants.h"
#include "util/log/Logger.h"

namespace TrovCore {

// m_drive is built from m_pPolicy, which works only because m_pPolicy is declared before m_drive.
// Members are initialized in declaration order.
CCoreContext::CCoreContext()
    : m_pPolicy(new CAccessPolicy),
      m_drive(m_pPolicy.get()),
      m_pFileLocks(new CFileLockTable),
      m_pMembers(new CMemberManager),
      m_pUser(new CUserManager),
      m_pBoxes(new CBoxManager),
      m_pBoxOrder(new CBoxOrderManager),
      m_pChat(new CChatMsgManager),
      m_pWLan(new CWLanConnInfoManager) {}

// The destructor is defined here because the unique_ptr members need their forward-declared types
// complete when they are destroyed.
CCoreContext::~CCoreContext() = default;

// The static local is initialized once, on the first call, even when several threads call at once.
CCoreContext& CCoreContext::ProcessDefault() {
    // Deliberately never destroyed: a static destructor, a detached handler thread or a
    // server stopping at exit may still reach the default context after main has returned.
    static CCoreContext* const context = new CCoreContext;
    return *context;
}

// A thread whose core slot is null (no scope installed) gets the process default.
CCoreContext& CCoreContext::Current() {
    void* own = TrovUtil::CurrentThreadContext().core;
    return own != nullptr ? *static_cast<CCoreContext*>(own) : ProcessDefault();
}

void CCoreContext::SetChatMessageStore(ChatMessageStore store) {
    std::lock_guard<std::mutex> lock(m_chatLock);
    m_chatStore = std::move(store);
}

// The hook is copied under the lock and called outside it. A hook that sets a new hook then cannot
// deadlock, and a concurrent replacement cannot destroy the function while it runs. With no hook
// set, the message counts as stored.
bool CCoreContext::StoreChatMessage(const StRecvChatMsg& msg) {
    ChatMessageStore store;
    {
        std::lock_guard<std::mutex> lock(m_chatLock);
        store = m_chatStore;
    }
    return !store || store(msg);
}

void CCoreContext::SetChatMessageSink(ChatMessageSink sink) {
    std::lock_guard<std::mutex> lock(m_chatLock);
    m_chatSink = std::move(sink);
}

// The sink is taken the same way as the store hook. Without a sink, the message is destroyed here
// when msg goes out of scope.
void CCoreContext::PostChatMessage(std::unique_ptr<StRecvChatMsg> msg) {
    ChatMessageSink sink;
    {
        std::lock_guard<std::mutex> lock(m_chatLock);
        sink = m_chatSink;
    }
    if (!sink) {
        TROV_LOG_ERROR("%s", "chat message dropped: no receiver registered");
        return;
    }
    sink(std::move(msg));
}

// An unset or empty address falls back to LOCAL_HOST_IP.
std::string CCoreContext::LoopbackServerAddress() const {
    std::shared_ptr<const std::string> p = m_loopback.Get();
    return p && !p->empty() ? *p : std::string(TrovGlobal::LOCAL_HOST_IP);
}

void CCoreContext::Bind(TrovUtil::ThreadContext& context) {
    context.core = this;
    context.net = GlobalData();
}

// The calling thread's current context is copied so its other slots survive, and only the core and
// network slots are redirected. m_scope installs the copy and restores the old one when it is
// destroyed.
TrovUtil::ThreadContext CCoreContextScope::With(CCoreContext& context) {
    TrovUtil::ThreadContext bound = TrovUtil::CurrentThreadContext();
    context.Bind(bound);
    return bound;
}

CCoreContextScope::CCoreContextScope(CCoreContext& context) : m_scope(With(context)) {}

}  // namespace TrovCore
