// CUDisksClient: the system's disk service (udisks2) over D-Bus, for the device's disk. One
// private bus connection; every call is synchronous with a time limit, so no record waits
// without end. The service decides with polkit what this user may do; its answers come back
// as a kind the sender can show (not authorized, service missing, failed) and a text.
//
// Objects are named by their block device ("/dev/sdb1"): Manager.ResolveDevice finds the
// block object. Mount returns the mount point the service chose; Format makes a vfat file
// system with a label; Check runs the service's file system check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TrovServiced {

struct UDisksAnswer {
    enum class Kind { Ok, NotAuthorized, ServiceMissing, NoSuchDevice, Busy, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // the service's error message, or what could not be done
    bool ok() const { return kind == Kind::Ok; }
};

class CUDisksClient {
public:
    static constexpr int kCallLimitMs = 30000;     // mount, unmount, power-off, lookups
    static constexpr int kFormatLimitMs = 300000;  // a format or a check of a large stick

    // Connects to the bus at busAddress (empty: the system bus). nullptr and the reason when
    // the bus cannot be reached.
    static std::unique_ptr<CUDisksClient> Connect(const std::string& busAddress,
                                                  std::string& error);
    ~CUDisksClient();
    CUDisksClient(const CUDisksClient&) = delete;
    CUDisksClient& operator=(const CUDisksClient&) = delete;

    // The block object of a device node.
    UDisksAnswer BlockObject(const std::string& devicePath, std::string& objectPath);
    // The file system's mount points (none when it is not mounted or has no file system).
    UDisksAnswer MountPoints(const std::string& objectPath, std::vector<std::string>& out);
    // Mounts with the options ("nosuid,nodev,noexec"); the mount point comes back. A file
    // system that is mounted already gives its first mount point.
    UDisksAnswer Mount(const std::string& objectPath, const std::string& options,
                       std::string& mountPoint);
    UDisksAnswer Unmount(const std::string& objectPath);
    // A new file system of that type and label (the old one's signatures wiped).
    UDisksAnswer Format(const std::string& objectPath, const std::string& type,
                        const std::string& label);
    // The file system check (fsck, no repair); consistent comes back.
    UDisksAnswer Check(const std::string& objectPath, bool& consistent);

    struct Impl;

private:
    explicit CUDisksClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace TrovServiced
