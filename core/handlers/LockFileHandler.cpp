// Opening a file into the lock table, and releasing it.
#include "core/handlers/LockFileHandler.h"

#include <sys/stat.h>

#include "core/handlers/TransferFile.h"
#include "core/protocol/PacketData.h"
#include "util/log/Logger.h"

namespace TrovCore {

CLockFileHandler::CLockFileHandler() {
    m_strName = "CLockFileHandler";
    m_byCmd = CMD_LOCK_FILE;
}

void CLockFileHandler::ReplyHandle() {
    // The handle is sent as a 64-bit number in PACKET_DATA, so the command stays open.
    StoreU64(m_handleBytes, static_cast<uint64_t>(m_llHandle));
    ReplyMore(m_handleBytes, sizeof(m_handleBytes));
}

void CLockFileHandler::OnRequest() {
    if (m_llHandle >= 0) {
        ReplyHandle();  // a repeated request keeps the handle it already has
        return;
    }
    CPacketReader r(m_inPacket);
    uint8_t mode = 0;
    std::string wirePath;
    if (!r.ReadU8(mode) || !r.ReadString(wirePath)) {
        TROV_LOG_ERROR("%s", "LockFile: malformed request");
        ReplyError(GENERAL_ERROR);
        return;
    }
    CResolvedPath path;
    struct stat st {};
    if (ResolvePath(wirePath, path) != 0 || !IsTransferScope(path) ||
        ::stat(path.strPath.c_str(), &st) != 0) {
        ReplyError(NOT_FOUND);
        return;
    }
    TrovUtil::UniqueFd fd;
    // Any mode but 1 opens for writing; the open error code is mapped to a reply code by
    // TransferOpenResult.
    if (uint32_t err = OpenForTransfer(path, mode != 1, 1, nullptr, fd)) {
        TROV_LOG_ERROR("%s%u", "LockFile: open failed:", err);
        ReplyError(TransferOpenResult(err));
        return;
    }
    // release keeps the descriptor open when fd leaves scope; from here it lives on under
    // m_llHandle and its table entry.
    m_llHandle = fd.release();
    CFileLockTable& table = CFileLockTable::Instance();
    table.AddLockEntry(m_llHandle, m_strPeerIP, m_bLocalPeer);
    // The new entry is fetched only to keep a weak pointer to it, and is released at once.
    if (CFileLockTable::EntryPtr entry = table.AcquireLockedHandle(m_llHandle)) {
        m_pEntry = entry;
        table.ReleaseLockedHandle(entry);
    }
    ReplyHandle();
}

void CLockFileHandler::OnData() {
    uint8_t unlock = 0;
    // unlock starts at 0, so a packet that gives no byte is answered like a keep request.
    CPacketReader(m_inPacket).ReadU8(unlock);
    if (unlock == 0) {
        if (m_llHandle < 0) {
            ReplyError(GENERAL_ERROR);
            return;
        }
        ReplyHandle();
        return;
    }
    if (m_llHandle >= 0) {
        CFileLockTable& table = CFileLockTable::Instance();
        CFileLockTable::EntryPtr current = table.AcquireLockedHandle(m_llHandle);
        // The entry counts as this handler's only while the table still holds the same entry
        // object that was added here.
        const bool mine = current && current == m_pEntry.lock();
        // The handle is released and the pointer dropped before RemoveLockEntry, so the removal
        // does not run while this handler holds the entry.
        table.ReleaseLockedHandle(current);
        current.reset();
        if (mine)
            table.RemoveLockEntry(m_llHandle);
        // The handle is forgotten whether or not the entry was removed; an unlock with no handle
        // still gets PACKET_END.
        m_llHandle = -1;
        m_pEntry.reset();
    }
    ReplyEnd();
}

}  // namespace TrovCore
