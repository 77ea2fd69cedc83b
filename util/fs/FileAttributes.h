// Attributes of a path as the system sees them (PORTING.md "Attributes"):
//   read-only  the owner write bit is clear ("set attributes to normal" gives it back);
//   hidden     the name starts with ".", or it is listed in the folder's ".hidden" file (the
//              file managers' convention), or, on FAT, the FAT hidden attribute is set;
//   directory  a folder (a symbolic link is never one: links are reported as files);
//   normal     a file with none of the above.
// The FAT attribute calls sit behind replaceable hooks (FatHooks): the build machines have
// no vfat driver, so tests install a fake FAT.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace TrovUtil::Fs {

inline constexpr uint32_t kFatSuperMagic = 0x4d44;  // statfs f_type of FAT (msdos, vfat)
inline constexpr uint32_t kFatAttrReadOnly = 0x01;  // ATTR_RO
inline constexpr uint32_t kFatAttrHidden = 0x02;    // ATTR_HIDDEN
inline constexpr const char* kHiddenListName = ".hidden";

// The FAT calls. Each takes an open descriptor of the entry (or of the folder for isFat).
struct FatHooks {
    std::function<bool(int fd)> isFat;                           // default: fstatfs magic 0x4d44
    std::function<int(int fd, uint32_t& attrs)> getAttributes;   // 0 or an errno value
    std::function<int(int fd, uint32_t attrs)> setAttributes;    // 0 or an errno value
};
// Installs hooks for every thread; members left empty keep the real calls. Set before use
// (start-up, test set-up); SetFatHooks({}) restores the real ones.
void SetFatHooks(FatHooks hooks);
std::shared_ptr<const FatHooks> CurrentFatHooks();

// The names listed in one folder's ".hidden" file (one name a line; a trailing "\r" is
// dropped; empty lines ignored). An unreadable or missing file lists nothing.
class HiddenList {
public:
    static HiddenList Load(int dirfd);
    bool Contains(std::string_view name) const { return m_names.count(std::string(name)) != 0; }
    bool Empty() const { return m_names.empty(); }

private:
    std::set<std::string> m_names;
};

// The attribute bits of an entry from its lstat mode and what is known about its name.
uint32_t AttributesFromMode(mode_t mode, std::string_view name, bool listedHidden,
                            bool fatHidden);

// Context for many entries of one open folder: loads ".hidden" and asks isFat once.
class FolderAttributes {
public:
    explicit FolderAttributes(int dirfd);
    // Attributes of dirfd/name given its lstat mode.
    uint32_t Of(std::string_view name, mode_t mode) const;

private:
    int m_dirfd;
    HiddenList m_hidden;
    std::shared_ptr<const FatHooks> m_fat;  // null when the folder is not on FAT
};

// Attributes of one path (links not followed). 0 or a Windows error code.
uint32_t GetAttributes(const std::string& path, uint32_t& attrs);

// Hidden on or off: the FAT attribute on FAT, else the name in the parent's ".hidden"
// (rewritten atomically under a lock on the folder; removed when it becomes empty).
// A name starting with "." is always hidden: hiding it is a no-op, un-hiding it fails with
// 5. A name holding a line break cannot be listed: 123.
uint32_t SetHidden(const std::string& path, bool hidden);
// Read-only on (owner write bit cleared) or off (given back). Links: nothing to change.
uint32_t SetReadOnly(const std::string& path, bool readOnly);
// "Set attributes to normal": gives back the owner write bit.
uint32_t SetNormal(const std::string& path);

}  // namespace TrovUtil::Fs

namespace TrovUtil {
// The hidden attribute on or off (Fs::SetHidden): 0 or a Windows error code.
inline uint32_t SetHiddenAttribute(const std::string& path, bool hidden) {
    return Fs::SetHidden(path, hidden);
}
}  // namespace TrovUtil
