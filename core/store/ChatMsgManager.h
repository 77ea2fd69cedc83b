// TrovCore::CChatMsgManager: the chat history on disk, one XML file per local calendar day
// ("YYYYMMDD.xml") in the hidden chat folder, each message appended as one "cm" element.
// Messages may be added from any thread; one lock keeps the messages of this store in order.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/store/ChatMsg.h"
#include "util/sync/SimpleLock.h"

namespace TrovCore {

class CChatMsgManager {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr int kSaveAttempts = 5;

    // The store of the calling thread's member (core/context/CoreContext.h).
    static CChatMsgManager& Instance();
    virtual ~CChatMsgManager() = default;
    CChatMsgManager(const CChatMsgManager&) = delete;
    CChatMsgManager& operator=(const CChatMsgManager&) = delete;

    // Prepares the chat folder: creates it (one level), or moves a file standing in its
    // place aside ("_renamed_N") first; marks it hidden.
    int Initialize(const std::string& folder);
    // Appends the message to today's file. A damaged day file is kept aside
    // ("_ReadError_N") and the day starts a new file.
    int AddMsg(const CChatMsg& msg);
    int Correct() { return 1; }
    int Finish() { return 1; }

    // The day file for a moment (local date).
    std::string DayFilePath(std::chrono::system_clock::time_point when) const;
    const std::string& GetFolder() const { return m_strFolder; }

    // The clock that decides the day; the system clock unless replaced (tests).
    void SetClock(Clock clock);

private:
    friend class CCoreContext;
    CChatMsgManager() = default;

    std::string m_strFolder;
    Clock m_clock;
    TrovUtil::CSimpleLock m_lock;
};

}  // namespace TrovCore
