// TrovUtil::CSharedMemory: a named block of shared memory that processes write records into
// (the channel to the companion service), with a write position per object and a write
// permission shared by every process of the user's session.
//
// The block's size is fixed for the whole process by the first Init with a nonzero size.
// Init calls of all threads and processes of the session run one at a time (the init event);
// the write permission is the sync event. Both are auto-reset events, initially free, held
// as locks: a holder that died is taken over (CNamedEvent::AutoResetLock). Objects that Init
// creates (both events, and the block unless it only opens one) get the caller's access.
// Copies made with operator= share one mapping, which goes with the last of them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "util/ipc/NamedEvent.h"
#include "util/ipc/ShmObject.h"

namespace TrovUtil {

struct SharedMemoryOptions {
    ShmAccess access;              // for the objects Init creates
    int64_t initWaitLimitMs = -1;  // Init's wait for the init event; negative: no limit
};

class CSharedMemory {
public:
    static constexpr const char* kSyncEventName =
        "SharedMemory_Sync_Event_{9C5CC1EA-560A-4a6c-A828-8D28BF737C1A}";
    static constexpr const char* kInitSyncEventName =
        "SharedMemory_InitSync_Event_{9C5CC1EA-560A-4a6c-A828-8D28BF737C1A}";

    CSharedMemory();
    ~CSharedMemory();
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory& other);

    // Opens (openExisting nonzero) or creates-or-opens the named block and maps it whole.
    // 1, or 0 with no usable block.
    int Init(unsigned size, const std::string& name, int openExisting,
             const SharedMemoryOptions& options = SharedMemoryOptions());

    unsigned char* GetDataPtr() const;
    unsigned GetSize() const;
    unsigned GetCurPos() const { return m_uCurPos; }
    // Limited to the last byte of the block.
    void SetCurPos(unsigned pos);

    // Copy at the position and advance it; 0 and nothing written when it does not fit.
    int Write(const void* bytes, unsigned count);
    // The text's UTF-16LE code units, no terminator. 0 for text that is not UTF-8.
    int Write(const std::string& text);
    // Zeroes count bytes at the position without moving it; 0 when it does not fit.
    int Zero(unsigned count);

    // Takes the write permission if it is free: 1, else 0.
    int CanWrite();
    // Takes the write permission, waiting while another holds it; a negative limit waits
    // without end. 1 when taken, 0 on failure or when the limit passed.
    int WaitCanWrite(int64_t limitMs = -1);
    // Gives the write permission back.
    void EnableWrite();

private:
    unsigned RoomLeft() const;
    static CNamedEvent* SyncEvent();

    std::shared_ptr<CShmObject> m_pMapping;
    unsigned m_uCurPos = 0;

    static std::mutex m_lock;  // guards the members below
    static unsigned m_uRefCnt;
    static unsigned m_uSize;
    static CNamedEvent m_SyncEvent;
    static CNamedEvent m_InitSyncEvent;
};

}  // namespace TrovUtil
