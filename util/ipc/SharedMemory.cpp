// The shared-memory block: Init, the write position and the write permission.
#include "util/ipc/SharedMemory.h"

#include <algorithm>
#include <cstring>

#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovUtil {

// Guards the static members below, which every CSharedMemory object of the process shares.
std::mutex CSharedMemory::m_lock;
// Counts live objects; when the last one is destroyed, both events are closed.
unsigned CSharedMemory::m_uRefCnt = 0;
// Set once by the first Init that runs with a nonzero size; later Init sizes are ignored. For
// example, Init(4096) followed by Init(8192) maps 4096 bytes both times.
unsigned CSharedMemory::m_uSize = 0;
CNamedEvent CSharedMemory::m_SyncEvent;
CNamedEvent CSharedMemory::m_InitSyncEvent;

CSharedMemory::CSharedMemory() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_uRefCnt;
}

CSharedMemory::~CSharedMemory() {
    // Drops only this object's share of the mapping; copies made with operator= keep it mapped.
    m_pMapping.reset();
    std::lock_guard<std::mutex> guard(m_lock);
    if (--m_uRefCnt == 0) {
        m_SyncEvent.Close();
        m_InitSyncEvent.Close();
    }
}

// Copies the mapping share and the write position only; the reference count stays as it is,
// because both objects were already counted when they were constructed.
CSharedMemory& CSharedMemory::operator=(const CSharedMemory& other) {
    if (this != &other) {
        m_pMapping = other.m_pMapping;
        m_uCurPos = other.m_uCurPos;
    }
    return *this;
}

int CSharedMemory::Init(unsigned size, const std::string& name, int openExisting,
                        const SharedMemoryOptions& options) {
    // Drops the earlier mapping first, so a failed Init leaves GetDataPtr returning null.
    m_pMapping.reset();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Creates each event only if it is not yet open, and does so under m_lock, so threads
        // racing into Init create each event once per process.
        if ((!m_SyncEvent.IsOpen() &&
             !m_SyncEvent.Create(kSyncEventName, EventKind::AutoResetLock, true,
                                 options.access)) ||
            (!m_InitSyncEvent.IsOpen() &&
             !m_InitSyncEvent.Create(kInitSyncEventName, EventKind::AutoResetLock, true,
                                     options.access))) {
            TROV_LOG_ERROR("shared memory \"%s\": events not created", name.c_str());
            return 0;
        }
    }
    // Both events stay open while this object lives (they close with the last object).
    if (m_InitSyncEvent.Wait(options.initWaitLimitMs) != EventWait::Signalled) {
        TROV_LOG_ERROR("shared memory \"%s\": init event not taken", name.c_str());
        return 0;  // not taken, so nothing to give back
    }
    unsigned blockSize = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Fixes the process-wide size here, while the init event is held.
        if (m_uSize == 0) m_uSize = size;
        blockSize = m_uSize;
    }
    if (blockSize == 0) {
        // Every return after a successful Wait must give the init event back; otherwise later Init
        // calls in every process wait for it.
        m_InitSyncEvent.Set();
        TROV_LOG_ERROR("shared memory \"%s\": no size", name.c_str());
        return 0;
    }
    auto mapping = std::make_shared<CShmObject>();
    const std::string shmName = CShmObject::ObjectName(name);
    // An empty shmName means the name was empty or too long. Acquire creates only when
    // openExisting is 0, and accepts a larger existing block because exactSize is false.
    const auto r = shmName.empty()
                       ? CShmObject::Result::Failed
                       : mapping->Acquire(shmName, blockSize, false, openExisting == 0,
                                          options.access, nullptr, nullptr, false);
    // Given back before the result is judged, so the init event is released on both success and
    // failure.
    m_InitSyncEvent.Set();
    if (r != CShmObject::Result::Opened && r != CShmObject::Result::Created) {
        TROV_LOG_ERROR("shared memory \"%s\" (%u bytes) not %s%s", name.c_str(), blockSize,
                       openExisting ? "opened" : "created",
                       r == CShmObject::Result::Missing ? ": it does not exist" : "");
        return 0;
    }
    m_pMapping = std::move(mapping);
    return 1;
}

unsigned char* CSharedMemory::GetDataPtr() const {
    return m_pMapping ? static_cast<unsigned char*>(m_pMapping->Data()) : nullptr;
}

unsigned CSharedMemory::GetSize() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uSize;
}

void CSharedMemory::SetCurPos(unsigned pos) {
    const unsigned size = GetSize();
    // Clamps the position to the last byte. For example, with a size of 100, pos 250 becomes 99.
    m_uCurPos = size == 0 ? 0 : std::min(pos, size - 1);
}

unsigned CSharedMemory::RoomLeft() const {
    if (!m_pMapping) return 0;
    const size_t size = m_pMapping->Size();
    // Uses the mapped size. For example, a size of 100 at position 99 leaves 1 byte.
    return m_uCurPos < size ? static_cast<unsigned>(size - m_uCurPos) : 0;
}

int CSharedMemory::Write(const void* bytes, unsigned count) {
    if (!m_pMapping || (count > 0 && bytes == nullptr)) {
        TROV_LOG_ERROR("shared memory write: no block or no data");
        return 0;
    }
    // Compares count with the remaining room rather than adding count to the position, so a huge
    // count cannot wrap around and pass the check.
    if (count > RoomLeft()) {
        TROV_LOG_ERROR("shared memory write of %u bytes at %u does not fit", count, m_uCurPos);
        return 0;
    }
    if (count > 0) std::memcpy(GetDataPtr() + m_uCurPos, bytes, count);
    m_uCurPos += count;
    return 1;
}

int CSharedMemory::Write(const std::string& text) {
    std::u16string units;
    if (!Utf8ToUtf16(text, units)) {
        TROV_LOG_ERROR("shared memory write: text is not UTF-8");
        return 0;
    }
    std::string bytes;
    bytes.reserve(units.size() * 2);
    // Writes the low byte of each unit first, so U+00E9 becomes E9 00. Everything goes through one
    // Write call, so either all of the text is written or none.
    for (char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return Write(bytes.data(), static_cast<unsigned>(bytes.size()));
}

int CSharedMemory::Zero(unsigned count) {
    if (!m_pMapping || count > RoomLeft()) {
        TROV_LOG_ERROR("shared memory zero of %u bytes at %u does not fit", count, m_uCurPos);
        return 0;
    }
    if (count > 0) std::memset(GetDataPtr() + m_uCurPos, 0, count);
    return 1;
}

// Returns null when no Init in this process has opened the sync event, or after the last object
// closed it.
CNamedEvent* CSharedMemory::SyncEvent() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_SyncEvent.IsOpen()) {
        TROV_LOG_ERROR("shared memory: write permission used before Init");
        return nullptr;
    }
    return &m_SyncEvent;
}

int CSharedMemory::CanWrite() {
    CNamedEvent* sync = SyncEvent();
    // TryWait on the auto-reset lock takes the permission only if it is free.
    return sync ? sync->TryWait() : 0;
}

int CSharedMemory::WaitCanWrite(int64_t limitMs) {
    CNamedEvent* sync = SyncEvent();
    if (!sync) return 0;
    const EventWait r = sync->Wait(limitMs);
    if (r == EventWait::Signalled) return 1;
    TROV_LOG_ERROR("shared memory: write permission not taken (%s)",
                   r == EventWait::Timeout ? "time limit" : "wait failed");
    return 0;
}

void CSharedMemory::EnableWrite() {
    // Sets the event, which frees the permission; does nothing if the event is not open.
    if (CNamedEvent* sync = SyncEvent()) sync->Set();
}

}  // namespace TrovUtil
