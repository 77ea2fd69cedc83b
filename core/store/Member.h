// TrovCore::CMember: one other PC on the device's network as discovery last saw it: its
// identity and address, its user's name and colour, what it runs, its shared drive's size
// and free space, its signal level, and its receive and shared-drive folders.
#pragma once

#include <cstdint>
#include <string>

namespace TrovCore {

class CMember {
public:
    CMember() = default;
    CMember(std::string id, std::string ip, std::string name, int onlineStatus, uint32_t softType,
            uint64_t diskTotalSize, uint64_t diskFreeSize, uint32_t signalScale, int tabColorIndex,
            std::string dataRecvPath, std::string trovDrivePath);
    CMember(const CMember&) = default;
    CMember& operator=(const CMember&) = default;

    // Same object, or equal in id, address, name, online status, soft type, both sizes and
    // signal level (colour and folders are not compared).
    bool operator==(const CMember& other) const;
    bool operator!=(const CMember& other) const { return !(*this == other); }

    const std::string& GetID() const { return m_strID; }
    const std::string& GetIP() const { return m_strIP; }
    const std::string& GetName() const { return m_strName; }
    int GetOnlineStatus() const { return m_nOnlineStatus; }
    uint32_t GetSoftType() const { return m_uSoftType; }
    uint64_t GetDiskTotalSize() const { return m_uDiskTotalSize; }
    uint64_t GetDiskFreeSize() const { return m_uDiskFreeSize; }
    uint32_t GetSignalScale() const { return m_uSignalScale; }
    int GetTabColorIndex() const { return m_nTabColorIndex; }
    const std::string& GetDataRecvPath() const { return m_strDataRecvPath; }
    const std::string& GetTrovDrivePath() const { return m_strTrovDrivePath; }

    void SetID(const std::string& v) { m_strID = v; }
    void SetIP(const std::string& v) { m_strIP = v; }
    void SetName(const std::string& v) { m_strName = v; }
    void SetOnlineStatus(int v) { m_nOnlineStatus = v; }
    void SetSoftType(uint32_t v) { m_uSoftType = v; }
    void SetDiskTotalSize(uint64_t v) { m_uDiskTotalSize = v; }
    void SetDiskFreeSize(uint64_t v) { m_uDiskFreeSize = v; }
    void SetSignalScale(uint32_t v) { m_uSignalScale = v; }
    void SetTabColorIndex(int v) { m_nTabColorIndex = v; }
    void SetDataRecvPath(const std::string& v) { m_strDataRecvPath = v; }
    void SetTrovDrivePath(const std::string& v) { m_strTrovDrivePath = v; }

private:
    std::string m_strID;
    std::string m_strIP;
    std::string m_strName;
    int m_nOnlineStatus = 0;
    uint32_t m_uSoftType = 0;
    uint64_t m_uDiskTotalSize = 0;
    uint64_t m_uDiskFreeSize = 0;
    uint32_t m_uSignalScale = 0;
    int m_nTabColorIndex = 0;
    std::string m_strDataRecvPath;
    std::string m_strTrovDrivePath;
};

}  // namespace TrovCore
