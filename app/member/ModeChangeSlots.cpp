// The slot list of a parent device's PC.
#include "app/member/ModeChangeSlots.h"

#include "app/session/Session.h"

#include <chrono>

#include "core/protocol/SharedRecords.h"
#include "util/log/Logger.h"

namespace TrovApp {

// A function-local static is constructed once, and that construction is thread-safe, even when the
// first peer-handler threads call at the same time.
CModeChangeSlots& CModeChangeSlots::Instance() {
    static CModeChangeSlots slots;
    return slots;
}

// Holds m_lock for the whole answer. The list stays ordered by llChangeTime because every new slot
// goes after the last one.
int32_t CModeChangeSlots::Answer(TrovGlobal::CLIENTLISTINFO& record, uint32_t deviceMode) {
    // A child device refuses without touching either the record or the list.
    if (deviceMode != 0)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    const int64_t now = m_clock ? m_clock()
                                : std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
    // Slots that have begun are over for the list.
    while (!m_slots.empty() && m_slots.front().llChangeTime <= now)
        m_slots.pop_front();

    // Askers are told apart by client IP alone. A repeated request gets its existing slot back,
    // with both times as first handed out.
    const std::string asker = record.GetClientIP();
    for (const auto& slot : m_slots) {
        if (slot.GetClientIP() == asker) {
            record.llChangeTime = slot.llChangeTime;
            record.llClientTime = slot.llClientTime;
            return 1;
        }
    }
    // A full list returns 1 but marks "no slot" with llClientTime 0, and leaves llChangeTime as
    // the asker sent it.
    if (m_slots.size() >= kMaxSlots) {
        record.llClientTime = 0;
        return 1;
    }
    // The wait until the slot is added to the asker's own timestamp, which converts the slot to
    // its clock. For example, with an empty list, now 1000 and an asker time of 5000, the result
    // is 1120 and 5120. With a last slot at 1240, the result is 1360 and 5000 + 360 = 5360.
    if (m_slots.empty()) {
        record.llChangeTime = now + kSlotSpacingSec;
        record.llClientTime = record.llClientTime + kSlotSpacingSec;
    } else {
        const int64_t last = m_slots.back().llChangeTime;
        record.llChangeTime = last + kSlotSpacingSec;
        record.llClientTime = record.llClientTime + (last + kSlotSpacingSec - now);
    }
    m_slots.push_back(record);
    TROV_LOG_INFO("mode-change slot for %s at %lld", asker.c_str(),
                  static_cast<long long>(record.llChangeTime));
    return 1;
}

void CModeChangeSlots::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_slots.clear();
}

size_t CModeChangeSlots::Size() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_slots.size();
}

void CModeChangeSlots::SetClock(Clock clock) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = std::move(clock);
}

// Returns 0, meaning no answer, when the record is null or the global data block is absent.
int32_t GetModeChangeTime(TrovGlobal::CLIENTLISTINFO* record) {
    const TrovGlobal::GlobalData* global = TrovCore::GetGlobalDataPointer();
    if (record == nullptr || global == nullptr)
        return 0;
    // The slot list of the session whose server runs this handler; the process list when
    // the server belongs to no session.
    CSession* session = CSession::Current();
    CModeChangeSlots& slots = session ? session->ModeChangeSlots() : CModeChangeSlots::Instance();
    return slots.Answer(*record, global->nTrovMode.load());
}

}  // namespace TrovApp
