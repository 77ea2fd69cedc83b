// What the core library shares with the program in memory: the global data pointer, the
// shared drive's root, the account SIDs and the chat store hook and notification callback.
// Each belongs to the calling thread's member (core/context/CoreContext.h): the functions
// and objects below reach CCoreContext::Current().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol/RecvChatMsg.h"
#include "shared/GlobalData.h"

namespace TrovCore {

// Stores the program's global data block; called once at start-up before any server or
// command runs. The core library only reads through it.
void SetGlobalDataPointer(TrovGlobal::GlobalData* data);
// The stored pointer (null before SetGlobalDataPointer).
TrovGlobal::GlobalData* GetGlobalDataPointer();

class CAccessPolicy;

// The root of this PC's shared drive: an absolute local path ending with "/", empty until the
// program sets it. Reads are snapshots; setting it publishes the new root to the access
// policy that confines what peers reach. TROV_DRIVE is the drive of the calling thread's
// context; CCoreContext::DriveRoot() is bound to one context.
class CDriveRoot {
public:
    constexpr CDriveRoot() = default;
    constexpr explicit CDriveRoot(CAccessPolicy* policy) : m_pPolicy(policy) {}
    CDriveRoot(const CDriveRoot&) = default;
    // Copies the root, not the binding.
    CDriveRoot& operator=(const CDriveRoot& other) {
        Set(other.Get());
        return *this;
    }

    std::string Get() const;
    void Set(const std::string& root);
    CDriveRoot& operator=(const std::string& root) {
        Set(root);
        return *this;
    }
    operator std::string() const { return Get(); }
    bool empty() const { return Get().empty(); }

private:
    CAccessPolicy& Policy() const;
    CAccessPolicy* m_pPolicy = nullptr;  // null: the calling thread's context
};
extern CDriveRoot TROV_DRIVE;

// One account of the logged-on user: the user's own id or the id of one of its groups (the
// kernel's uid and gids stand where another platform has binary security identifiers).
// Start-up fills the list (CMisc::GetProcessAccount); no command or handler reads it.
struct StWinUserOrGroupSID {
    enum class Kind : uint8_t { User, Group };
    Kind kind = Kind::User;
    uint32_t id = 0;
};
// The list of the calling thread's context. g_WinUserOrGroupSIDVector names it as a variable
// of this namespace would be named.
std::vector<StWinUserOrGroupSID>& WinUserOrGroupSIDVector();
#define g_WinUserOrGroupSIDVector WinUserOrGroupSIDVector()

// The message number of a chat notification (WM_USER + 301).
inline constexpr uint32_t CHAT_MSG_NOTIFY = 0x52D;
// Where a chat message is kept before it is accepted: the program registers a hook that
// stores the record durably (written and synced) and says whether it did. The chat handler
// runs it on its worker thread before the reply that accepts the message, so a message the
// sender saw accepted survives a crash of this PC; a failed store refuses the message.
using ChatMessageStore = std::function<bool(const StRecvChatMsg&)>;
void SetChatMessageStore(ChatMessageStore store);
// Runs the registered hook: its answer, or true when none is registered (nothing to keep).
bool StoreChatMessage(const StRecvChatMsg& msg);

// Where an accepted (and stored) chat message goes to be shown: the program registers a
// callback that queues the record to its main window, once the sender has completed the
// exchange. Ownership of the record passes to the callback; it does not store it again.
using ChatMessageSink = std::function<void(std::unique_ptr<StRecvChatMsg>)>;
void SetChatMessageSink(ChatMessageSink sink);
// Posts a record to the registered sink; without a sink the record is dropped (and logged).
void PostChatMessage(std::unique_ptr<StRecvChatMsg> msg);

}  // namespace TrovCore
