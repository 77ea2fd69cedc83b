// TrovCore::CGetFileListForCopyCommand (code 5): fetches the whole tree below a member's
// folder as the member's compact list (depth u8, kind u8 2 folder / 1 file, name length u32,
// UTF-16LE name; depth-first, each folder before its contents) with the totals of the files
// and folders in it. The list is checked when it is complete: a list whose depths jump, whose
// entries run past its end, or whose names could leave the folder ("", ".", "..", a
// separator, a NUL) fails the command with result 1, so no caller builds paths from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command/Command.h"

namespace TrovCore {

class CGetFileListForCopyCommand : public CCommand {
public:
    static constexpr uint32_t BUF_INCRE = 1048576;                // list buffer growth step
    static constexpr uint32_t MAX_LIST_BYTES = 1024u * 1048576u;  // longest list accepted

    CGetFileListForCopyCommand() = default;
    ~CGetFileListForCopyCommand() override;

    using CCommand::Begin;
    virtual void Begin(const std::string& ip, uint32_t port, const std::string& path,
                       int32_t blocking, int32_t retry);

    const uint8_t* GetFileListData() const { return m_pListData.get(); }
    uint32_t GetFileListDataLen() const { return m_nListLen; }
    uint64_t GetSize() const { return m_ullTotalSize; }
    uint32_t GetFoldCount() const { return m_nFolderCount; }
    uint32_t GetFileCount() const { return m_nFileCount; }

    // Appends the path of every entry: the requested folder, a backslash, the relative
    // path; folders end with a backslash. Returns 1, or 0 when the list is malformed.
    int GetFileList(std::vector<std::string>& out) const;

    // Checks a list and calls fn(depth, isFolder, name) for each entry; false when the list
    // is malformed (see above).
    template <class Fn>
    static bool WalkList(const uint8_t* data, uint32_t len, Fn&& fn);

protected:
    bool DoSubJob1(Packet& out) override;
    bool DoSubJob2(const Packet& in, Packet& out) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;
    void Clear() override;
    // Takes one reply part: header totals, then list bytes.
    virtual bool HandleData(const Packet& in);

private:
    static bool ReadEntry(const uint8_t* data, uint32_t len, uint32_t& pos, uint8_t& depth,
                          uint8_t& kind, std::string& name);

    std::string m_strPath;
    std::unique_ptr<uint8_t[]> m_pListData;
    uint32_t m_nListCapacity = 0;
    uint32_t m_nListLen = 0;
    uint64_t m_ullTotalSize = 0;
    uint32_t m_nFolderCount = 0;
    uint32_t m_nFileCount = 0;
};

template <class Fn>
bool CGetFileListForCopyCommand::WalkList(const uint8_t* data, uint32_t len, Fn&& fn) {
    uint32_t pos = 0;
    unsigned current = 0;
    while (pos < len) {
        uint8_t depth = 0, kind = 0;
        std::string name;
        if (!ReadEntry(data, len, pos, depth, kind, name))
            return false;
        if (depth == 0 || depth > current + 1)
            return false;  // a child without its folder
        const bool folder = kind == 2;
        fn(depth, folder, name);
        current = folder ? depth : depth - 1u;
    }
    return true;
}

}  // namespace TrovCore
