// Fetching, checking and reading the folder list of a copy.
#include "core/command/GetFileListForCopyCommand.h"

#include <cstring>
#include <new>

#include "core/protocol/PacketData.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

namespace {
// Each reply part starts with 16 bytes: total size (u64), folder count (u32) and file count (u32).
constexpr uint32_t kPartHeader = 16;

// A name that cannot leave its folder when joined to a path.
bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The string is built with an explicit length of 3 so that the NUL is part of the searched
    // set. Built from the literal alone, the string would end at the NUL.
    return name.find_first_of(std::string("\\/\0", 3)) == std::string::npos;
}
}  // namespace

CGetFileListForCopyCommand::~CGetFileListForCopyCommand() {
    // Cancel is raised before the join, so a running job can end instead of finishing its list.
    m_bCancel = 1;
    if (m_hThread.joinable())
        m_hThread.join();
}

void CGetFileListForCopyCommand::Begin(const std::string& ip, uint32_t port,
                                       const std::string& path, int32_t blocking, int32_t retry) {
    // A previous run's thread is cancelled and joined before its buffer and counters are reset.
    if (m_hThread.joinable()) {
        m_bCancel = 1;
        m_hThread.join();
    }
    m_strPath = path;
    // Each Begin starts from a fresh, zeroed buffer of one growth step.
    m_pListData.reset(new (std::nothrow) uint8_t[BUF_INCRE]());
    m_nListCapacity = m_pListData ? BUF_INCRE : 0;
    // Clear runs before the null check, so after OUT_OF_MEMORY the getters report an empty list
    // with zero totals.
    Clear();
    if (!m_pListData) {
        TROV_LOG_ERROR("%s%d", "OUT_OF_MEMORY error:", OUT_OF_MEMORY);
        m_byLastError = OUT_OF_MEMORY;
        return;
    }
    CCommand::Begin(ip, port, blocking, retry);
}

void CGetFileListForCopyCommand::Clear() {
    // Every connection attempt starts the list afresh.
    m_nListLen = 0;
    m_ullTotalSize = 0;
    m_nFolderCount = 0;
    m_nFileCount = 0;
}

bool CGetFileListForCopyCommand::DoSubJob1(Packet& out) {
    CPacketWriter w;
    w.WriteString(m_strPath);
    return SetRequest(CMD_GET_FILE_LIST_FOR_COPY, w, out);
}

bool CGetFileListForCopyCommand::HandleData(const Packet& in) {
    // An empty part is accepted without touching the totals.
    if (in.len == 0)
        return true;
    if (in.len < kPartHeader) {
        TROV_LOG_ERROR("%s%u", "GetFileListForCopy: part without header:", in.len);
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    // Every part carries the totals, so the header of the last part received is the one kept.
    m_ullTotalSize = LoadU64(in.data);
    m_nFolderCount = LoadU32(in.data + 8);
    m_nFileCount = LoadU32(in.data + 12);
    const uint32_t n = in.len - kPartHeader;
    if (n == 0)
        return true;
    // The limit check uses a subtraction, because m_nListLen never exceeds MAX_LIST_BYTES, so it
    // cannot overflow.
    if (n > MAX_LIST_BYTES - m_nListLen) {
        TROV_LOG_ERROR("%s%u", "GetFileListForCopy: list too long:", m_nListLen);
        m_byLastError = OUT_OF_MEMORY;
        return false;
    }
    if (m_nListLen + n > m_nListCapacity) {
        // Capacity stays a multiple of BUF_INCRE; doubling keeps long lists linear.
        uint64_t cap = std::max<uint64_t>(uint64_t(m_nListCapacity) * 2, m_nListLen + n);
        cap = (cap + BUF_INCRE - 1) / BUF_INCRE * BUF_INCRE;
        cap = std::min<uint64_t>(cap, MAX_LIST_BYTES);
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[cap]());
        if (!grown) {
            TROV_LOG_ERROR("%s%d", "OUT_OF_MEMORY error:", OUT_OF_MEMORY);
            m_byLastError = OUT_OF_MEMORY;
            return false;
        }
        // Only the bytes already received are copied; the rest of the grown buffer is zeroed by
        // the value-initialising new.
        if (m_nListLen != 0)
            std::memcpy(grown.get(), m_pListData.get(), m_nListLen);
        m_pListData = std::move(grown);
        m_nListCapacity = static_cast<uint32_t>(cap);
    }
    std::memcpy(m_pListData.get() + m_nListLen, in.data + kPartHeader, n);
    m_nListLen += n;
    return true;
}

bool CGetFileListForCopyCommand::DoSubJob2(const Packet& in, Packet& out) {
    if (!HandleData(in))
        return false;
    out.type = PACKET_DATA;
    out.len = 0;
    out.data = nullptr;
    return true;
}

bool CGetFileListForCopyCommand::DoSubJob3(const Packet& in, Packet& out) {
    if (!HandleData(in))
        return false;
    // The whole list is checked once it is complete, using a callback that does nothing. A
    // malformed list fails the command here, so later readers only see checked lists.
    if (!WalkList(m_pListData.get(), m_nListLen, [](unsigned, bool, const std::string&) {})) {
        TROV_LOG_ERROR("%s", "GetFileListForCopy: malformed folder list");
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    return GenericEnd(out);
}

bool CGetFileListForCopyCommand::ReadEntry(const uint8_t* data, uint32_t len, uint32_t& pos,
                                           uint8_t& depth, uint8_t& kind, std::string& name) {
    // An entry header is 6 bytes: depth, kind and a u32 name length. Since pos never exceeds len,
    // the subtraction is safe.
    if (len - pos < 6)
        return false;
    depth = data[pos];
    kind = data[pos + 1];
    const uint32_t nameLen = LoadU32(data + pos + 2);
    pos += 6;
    // The name must fit in the remaining bytes and be whole UTF-16 units, that is, an even byte
    // count.
    if (nameLen > len - pos || nameLen % 2 != 0)
        return false;
    std::u16string units(nameLen / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[pos + 2 * i] | (data[pos + 2 * i + 1] << 8));
    pos += nameLen;
    // The name must both decode and be a plain name, so no entry can add a separator or climb out
    // of its folder.
    return TrovUtil::Utf16ToUtf8(units, name) && IsPlainName(name);
}

int CGetFileListForCopyCommand::GetFileList(std::vector<std::string>& out) const {
    std::string root = m_strPath;
    // The root gets one trailing backslash unless it already ends with a separator, so an empty
    // path becomes a lone backslash.
    if (root.empty() || (root.back() != '\\' && root.back() != '/'))
        root += '\\';
    std::vector<std::string> stack{root};
    unsigned current = 0;
    std::vector<std::string> paths;
    const bool ok =
        WalkList(m_pListData.get(), m_nListLen, [&](unsigned d, bool folder, const std::string& n) {
            // The stack holds the root plus one path per open folder. An entry at depth d ≤
            // current closes current−d+1 folders. For example, with current 3 (stack size 4), an
            // entry at depth 2 pops 2, leaving the root and the depth-1 folder, and current
            // becomes 1.
            if (current >= d) {
                stack.resize(stack.size() - (current - d + 1));
                current = d - 1;
            }
            // A folder becomes the new innermost parent; a file only adds its path, so current
            // stays at its parent's depth.
            if (folder) {
                std::string path = stack.back() + n + '\\';
                stack.push_back(path);
                current = d;
                paths.push_back(std::move(path));
            } else {
                paths.push_back(stack.back() + n);
            }
        });
    // Paths are gathered locally and appended only after the walk succeeds, so a malformed list
    // leaves out unchanged.
    if (!ok) {
        TROV_LOG_ERROR("%s", "GetFileList: malformed folder list");
        return 0;
    }
    out.insert(out.end(), paths.begin(), paths.end());
    return 1;
}

}  // namespace TrovCore
