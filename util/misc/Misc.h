// TrovUtil::CMisc: the stateless helpers every module uses for path text, strings,
// numbers, file times, the local file system and file-name matching.
//
// Text is UTF-8 in std::string ("wide text" of the rest of the system). Where a limit
// counts characters it counts UTF-16 code units. Paths use the backslash as separator in
// text helpers and accept "/" too; the file-system helpers take local POSIX paths.
// The implementations are split by topic: MiscString.cpp, MiscNumber.cpp, MiscPath.cpp,
// MiscTime.cpp (util/misc), MiscFs*.cpp (util/fs) and MiscMatch.cpp (util/match).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/misc/WinTypes.h"

namespace TrovUtil {

class CMisc {
public:
    // ---- strings and characters -------------------------------------------------------
    static std::string& TrimLeft(std::string& s, char ch);
    static std::string& TrimRight(std::string& s, char ch);
    static std::string& Trim(std::string& s, char ch);
    static uint64_t GetCharCount(const std::string& s);  // UTF-16 code units
    static uint64_t GetByteCount(const std::string& s);  // bytes in the narrow (UTF-8) form
    static unsigned GetCharCountInString(const std::string& s, char ch);
    static unsigned FindNoCase(const std::string& text, const std::string& pattern);
    static constexpr unsigned NPOS = 0xFFFFFFFFu;
    static std::vector<std::string> SplitString(const std::string& text, char sep);
    static void Tokenize(std::vector<std::string>& out, const std::string& text,
                         const std::string& delimiters);

    // ---- conversions (1 = success, 0 = failure; output untouched on failure) ----------
    // Narrow text is UTF-8, so these copy after checking the text is valid UTF-8.
    static int WChar2Char(const std::string& wide, std::string& narrow);
    static int Char2WChar(const std::string& narrow, std::string& wide);
    static std::string TStr2Str(const std::string& s);
    static std::string Str2TStr(const std::string& s);
    static std::string TStr2WStr(const std::string& s) { return s; }
    static std::string WStr2TStr(const std::string& s) { return s; }
    // UTF-8 -> UTF-16 units; allocates count + 1 zeroed units (release with delete[]).
    static int Utf8ToUnicode(const std::string& utf8, char16_t** out, unsigned* count);

    // ---- numbers ------------------------------------------------------------------------
    static int64_t StringToInt64(const std::string& s, int base);
    static uint64_t StringToUInt64(const std::string& s, int base);
    static std::string Int64ToString(int64_t v);
    static std::string UInt64ToString(uint64_t v);
    static std::string StrFormatByteSizeW(int64_t bytes);
    static uint64_t UINT32ToUINT64(uint32_t high, uint32_t low);
    static void UINT64ToUINT32(uint64_t v, uint32_t& high, uint32_t& low);

    // ---- path text ----------------------------------------------------------------------
    static void SplitPath(const std::string& path, std::string& drive, std::string& dir,
                          std::string& fname, std::string& ext);
    static void MakePath(std::string& result, const std::string& drive, const std::string& dir,
                         const std::string& fname, const std::string& ext);
    static std::string MakePath(const std::string& base, const std::string& relative);
    static std::string GetNameFromPath(const std::string& path);
    static std::string GetNameWithExtFromPath(const std::string& path);
    static std::string& GetParentDirectory(std::string& path);
    static std::string& AddPathLastBackSlash(std::string& path);
    static std::string& RemovePathLastBackSlash(std::string& path);
    static std::string& AddPathFirstBackSlash(std::string& path);
    static std::string& RemovePathFirstBackSlash(std::string& path);

    // ---- file times ---------------------------------------------------------------------
    static uint64_t FileTimeToUINT64(const FILETIME& ft);
    static FILETIME UINT64ToFileTime(uint64_t v);
    static FILETIME& FileTimeToLocalFileTime(const FILETIME& in, FILETIME& out);
    static std::string FileTimeToString(const FILETIME& ft);
    static std::string FileTimeToString(uint64_t ft);
    static std::string GetDateOfFormat(const FILETIME& ft);
    static std::string GetTimeOfFormat(const FILETIME& ft);
    static std::string FileTimeToLocalFormatString(const FILETIME& ft);
    static std::string FileTimeToLocalFormatString(uint64_t ft);
    static FILETIME GetSystemTimeAsFileTime();  // now, UTC

    // ---- file system: enumeration -------------------------------------------------------
    using EnumCallback = int (*)(const std::string& folder, WIN32_FIND_DATAW* entry,
                                 unsigned& counter, void* context);
    static void EnumFiles(std::string& folder, int recursive, int foldersAfter,
                          EnumCallback callback, int& cancel, unsigned& counter, void* context);
    static void GetFilesInFolder(std::vector<std::string>& out, const std::string& folder,
                                 const std::string& ext);

    // ---- file system: tests and information ---------------------------------------------
    static int IsFileExist(const std::string& path);
    static int IsDir(const std::string& path);
    static int IsAbsolutePath(const std::string& path);
    static int IsEmptyDirectory(const std::string& folder);
    static int GetFileInfo(const std::string& path, WIN32_FIND_DATAW& entry);
    static int GetDiskFreeSpaceW(const std::string& path, uint64_t& freeForCaller,
                                 uint64_t& total, uint64_t& totalFree);
    static int GetFileSystemName(const std::string& root, std::string& name);
    static int GetLogicalDrives(std::vector<std::string>& roots);
    static int GetDesktopPath(std::string& path);
    static std::string GetExeParentPath();

    // ---- file system: changes -----------------------------------------------------------
    static int RenameDirOrFile(const std::string& oldPath, const std::string& newPath);
    static uint32_t DeleteFileW(const std::string& path, int force);
    static uint32_t DeleteEmptyDirectory(const std::string& folder, int upward, int force);
    static int DeleteDirectory(const std::string& folder, int force);
    static int ClearDirectory(const std::string& folder, int force);
    static int SHDelete(const std::string& path);
    static int CreateDeepDirectory(const std::string& folder);
    // A ".lnk" shortcut at linkPath to target (must exist); 1/0, the error code through error.
    static int CreateLink(const std::string& target, const std::string& linkPath, uint32_t* error);
    // The existing target (absolute path, at most 259 units) of the shortcut at linkPath; 1/0.
    static int GetLinkInfo(std::string linkPath, std::string& target);

    // ---- file-name rules and search matching --------------------------------------------
    static int SearchRegularMatch(std::string name, std::string query);
    static int FileNameRegularMatch(std::string name);
    static int FileNameRegularReplace(std::string& name);

    // ---- accounts, folder write probe, USB devices and memory (util/platform) -----------
    // The account is the process's real user; a group is a local group (the group database).
    // USB ids are texts such as "VID_13FE&PID_3E00" (letters in any case). A scanner of
    // null means the real /sys and /proc/self/mountinfo (tests pass a fake tree).
    struct ProcessAccount {
        uint32_t uid = 0;                // getuid()
        uint32_t gid = 0;                // getgid()
        std::vector<uint32_t> groups;    // supplementary groups, getgroups()
    };
    static int GetProcessAccount(ProcessAccount& account);  // 1/0
    // The name of the process's user; 0 when the user has no name.
    static int GetWinLogonUserName(std::string& name);
    // Appends the names of the groups the user belongs to (primary group first); returns 1
    // also when the user is unknown (nothing is appended then).
    static int GetWinUserGroups(const std::string& user, std::vector<std::string>& groups);
    // The id of a user or of a group by name; 1/0, the output untouched on failure.
    static int GetUserId(const std::string& name, uint32_t& uid);
    static int GetGroupId(const std::string& name, uint32_t& gid);
    // 1 when a file can be created, written, read back and deleted in the folder (a real
    // probe named by the first free number "0", "1", ...; it never remains); 0 otherwise.
    static int HaveDirWrittenRight(const std::string& folder);
    // Every USB device with the id: its volume ("/dev/sdX1", empty when none) and its sysfs
    // folder, one entry each per device, in the same order. The outputs are emptied first.
    static void CheckUsbDevice(const std::string& vidPid, std::vector<std::string>& volumes,
                               std::vector<std::string>& nodes,
                               const class CUsbDeviceScanner* scanner = nullptr);
    static void CheckUsbDevice(const std::string& vidPid, std::vector<std::string>& volumes,
                               const class CUsbDeviceScanner* scanner = nullptr);
    static void CheckUsbDeviceNodes(const std::string& vidPid, std::vector<std::string>& nodes,
                                    const class CUsbDeviceScanner* scanner = nullptr);
    // 1 when the USB device (e.g. "USB\VID_0B95&PID_772B") is present with a driver bound
    // and a network interface; 0 when not installed or absent.
    static int CheckDeviceInstalled(const std::string& vidPid,
                                    const class CUsbDeviceScanner* scanner = nullptr);
    // The total physical memory in bytes; 1/0.
    static int GetMemoryCapacity(uint64_t& bytes);
};

}  // namespace TrovUtil
