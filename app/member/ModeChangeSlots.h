// TrovApp::CModeChangeSlots: the parent device's side of the mode-change slot exchange. When
// the device of this PC is the parent of an easy network, every child's PC asks once a
// minute when it may take over; slots are handed out 120 seconds apart, at most five at a
// time, so that of several orphaned children only the first whose slot has passed becomes
// the new parent. GetModeChangeTime is what the global data block's pfnGetModeChangeTime
// calls on peer-handler threads.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "shared/ClientListInfo.h"

namespace TrovApp {

class CModeChangeSlots {
public:
    using Clock = std::function<int64_t()>;  // seconds since 1970-01-01 UTC
    static constexpr int64_t kSlotSpacingSec = 120;
    static constexpr size_t kMaxSlots = 5;

    // The process-wide list (the one the global data block's function serves).
    static CModeChangeSlots& Instance();

    // Answers one request in place: record.llChangeTime := the slot on this PC's clock,
    // record.llClientTime := the same moment on the asker's clock (0 when no slot is free).
    // deviceMode is the device's operating mode; a child device (not 0) refuses with 0.
    int32_t Answer(TrovGlobal::CLIENTLISTINFO& record, uint32_t deviceMode);

    void Clear();
    size_t Size();
    void SetClock(Clock clock);  // the system clock unless replaced (tests)

private:
    std::mutex m_lock;
    std::deque<TrovGlobal::CLIENTLISTINFO> m_slots;
    Clock m_clock;
};

// The function for GlobalData::pfnGetModeChangeTime: the slot list of the session the
// handler's thread works for (the process-wide list outside any session), with the mode in
// the global data block of the core library.
int32_t GetModeChangeTime(TrovGlobal::CLIENTLISTINFO* record);

}  // namespace TrovApp
