// The in-memory records shared with the program, reached through the calling thread's core
// context.
#include "core/protocol/SharedRecords.h"

#include "core/access/AccessPolicy.h"
#include "core/context/CoreContext.h"

namespace TrovCore {

// Default-constructed with no policy, so every access goes to the calling thread's context at the
// moment of the call.
CDriveRoot TROV_DRIVE;

void SetGlobalDataPointer(TrovGlobal::GlobalData* data) {
    CCoreContext::Current().SetGlobalData(data);
}
TrovGlobal::GlobalData* GetGlobalDataPointer() {
    return CCoreContext::Current().GlobalData();
}

// A bound policy takes precedence; otherwise the current thread's context supplies it.
CAccessPolicy& CDriveRoot::Policy() const {
    return m_pPolicy != nullptr ? *m_pPolicy : CCoreContext::Current().AccessPolicy();
}
// Returns a copy of the policy's drive, so later Set calls do not change a string already read.
std::string CDriveRoot::Get() const {
    return Policy().Drive();
}
void CDriveRoot::Set(const std::string& root) {
    Policy().SetDrive(root);
}

std::vector<StWinUserOrGroupSID>& WinUserOrGroupSIDVector() {
    return CCoreContext::Current().WinUserOrGroupSIDs();
}

void SetChatMessageSink(ChatMessageSink sink) {
    CCoreContext::Current().SetChatMessageSink(std::move(sink));
}

void SetChatMessageStore(ChatMessageStore store) {
    CCoreContext::Current().SetChatMessageStore(std::move(store));
}

// Delegates to the context, which holds the registered hook.
bool StoreChatMessage(const StRecvChatMsg& msg) {
    return CCoreContext::Current().StoreChatMessage(msg);
}

// Ownership moves into the context, and the record is not kept here.
void PostChatMessage(std::unique_ptr<StRecvChatMsg> msg) {
    CCoreContext::Current().PostChatMessage(std::move(msg));
}

}  // namespace TrovCore
