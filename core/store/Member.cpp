// TrovCore::CMember (see Member.h).
#include "core/store/Member.h"

#include <utility>

namespace TrovCore {

// The strings are taken by value and moved into the members; the numbers are stored as given, with
// no range check on status, sizes, signal level or colour index.
CMember::CMember(std::string id, std::string ip, std::string name, int onlineStatus,
                 uint32_t softType, uint64_t diskTotalSize, uint64_t diskFreeSize,
                 uint32_t signalScale, int tabColorIndex, std::string dataRecvPath,
                 std::string trovDrivePath)
    : m_strID(std::move(id)),
      m_strIP(std::move(ip)),
      m_strName(std::move(name)),
      m_nOnlineStatus(onlineStatus),
      m_uSoftType(softType),
      m_uDiskTotalSize(diskTotalSize),
      m_uDiskFreeSize(diskFreeSize),
      m_uSignalScale(signalScale),
      m_nTabColorIndex(tabColorIndex),
      m_strDataRecvPath(std::move(dataRecvPath)),
      m_strTrovDrivePath(std::move(trovDrivePath)) {}

bool CMember::operator==(const CMember& other) const {
    // Comparing an object with itself answers at once, without comparing the eight fields below.
    if (this == &other)
        return true;
    // Two members that differ only in colour or in either folder compare equal, so operator!=
    // reports no change between them.
    return m_strID == other.m_strID && m_strIP == other.m_strIP && m_strName == other.m_strName &&
           m_nOnlineStatus == other.m_nOnlineStatus && m_uSoftType == other.m_uSoftType &&
           m_uDiskTotalSize == other.m_uDiskTotalSize && m_uDiskFreeSize == other.m_uDiskFreeSize &&
           m_uSignalScale == other.m_uSignalScale;
}

}  // namespace TrovCore
