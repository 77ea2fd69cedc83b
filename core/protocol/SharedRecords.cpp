// The in-memory records shared with the program.
#include "core/protocol/SharedRecords.h"

#include <atomic>
#include <mutex>

#include "core/access/AccessPolicy.h"
#include "util/log/Logger.h"

namespace TrovCore {

namespace {
std::atomic<TrovGlobal::GlobalData*> g_pGlobalData{nullptr};
std::mutex g_sinkMutex;
ChatMessageSink g_chatSink;
ChatMessageStore g_chatStore;
}  // namespace

CDriveRoot TROV_DRIVE;
std::vector<StWinUserOrGroupSID> g_WinUserOrGroupSIDVector;

void SetGlobalDataPointer(TrovGlobal::GlobalData* data) {
    g_pGlobalData.store(data);
}
TrovGlobal::GlobalData* GetGlobalDataPointer() {
    return g_pGlobalData.load();
}

std::string CDriveRoot::Get() const {
    return CAccessPolicy::Instance().Drive();
}
void CDriveRoot::Set(const std::string& root) {
    CAccessPolicy::Instance().SetDrive(root);
}

void SetChatMessageSink(ChatMessageSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_chatSink = std::move(sink);
}

void SetChatMessageStore(ChatMessageStore store) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_chatStore = std::move(store);
}

bool StoreChatMessage(const StRecvChatMsg& msg) {
    ChatMessageStore store;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        store = g_chatStore;
    }
    return !store || store(msg);
}

void PostChatMessage(std::unique_ptr<StRecvChatMsg> msg) {
    ChatMessageSink sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_chatSink;
    }
    if (!sink) {
        TROV_LOG_ERROR("%s", "chat message dropped: no receiver registered");
        return;
    }
    sink(std::move(msg));
}

}  // namespace TrovCore
