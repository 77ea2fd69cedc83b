// TrovCore::CBoxOrderManager (see BoxOrderManager.h).
#include "core/store/BoxOrderManager.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/context/CoreContext.h"
#include "core/store/StoreFile.h"
#include "util/fs/AtomicFile.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/Sharing.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/text/Utf.h"

namespace TrovCore {

namespace {

// Width of the little-endian count that heads the file; a file no longer than this holds no names.
constexpr size_t kCountBytes = 4;
constexpr mode_t kNewFileMode = 0644;

// A failure to hide is only logged; callers still report success.
void Hide(const std::string& path) {
    const uint32_t code = TrovUtil::Fs::SetHidden(path, true);
    if (code != 0) {
        TROV_LOG_ERROR("box-order file \"%s\" not hidden (%s)", path.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
    }
}

// Reads from offset 0 with pread and retries on EINTR; an early end of file shrinks out to the
// bytes read and still returns true, only a read error returns false.
bool ReadAllAt(int fd, std::string& out, size_t size) {
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return true;
}

}  // namespace

CBoxOrderManager& CBoxOrderManager::Instance() {
    return CCoreContext::Current().BoxOrder();
}

// For {"A","B"} the count 2 gives bytes 02 00 00 00, then "A;B" in UTF-16LE adds 6 bytes: 10 in
// all.
std::string CBoxOrderManager::Encode(const std::vector<std::string>& names) {
    const uint32_t count = static_cast<uint32_t>(names.size());
    std::string bytes;
    for (unsigned i = 0; i < kCountBytes; ++i)
        bytes += static_cast<char>((count >> (8 * i)) & 0xFF);
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            joined += ';';
        joined += names[i];
    }
    bytes += TrovUtil::ToUtf16LE(joined);
    return bytes;
}

// m_file is replaced only when the open succeeds; on failure the previous descriptor is kept.
uint32_t CBoxOrderManager::OpenHeld() {
    TrovUtil::UniqueFd fd;
    const uint32_t code = TrovUtil::Fs::OpenNotShared(m_strPath, O_RDWR, 0, fd);
    if (code != 0) {
        TROV_LOG_ERROR("box-order file \"%s\" cannot be opened (%s)", m_strPath.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
        return code;
    }
    m_file = std::move(fd);
    return 0;
}

int CBoxOrderManager::Initialize(const std::string& path) {
    m_file.reset();
    m_strPath = path;
    m_vecBoxes.clear();
    m_strMovedAside.clear();
    // A missing file is created empty, held and hidden, and the list stays empty; an existing one
    // is held first, then read.
    if (!StoreFile::Exists(path)) {
        TrovUtil::UniqueFd fd;
        const uint32_t code =
            TrovUtil::Fs::OpenNotShared(path, O_RDWR | O_CREAT | O_TRUNC, kNewFileMode, fd);
        if (code != 0) {
            TROV_LOG_ERROR("box-order file \"%s\" not created (%s)", path.c_str(),
                           TrovUtil::Fs::CodeText(code).c_str());
            return 0;
        }
        m_file = std::move(fd);
        Hide(path);
        return 1;
    }
    if (OpenHeld() != 0)
        return 0;
    return ReadList();
}

int CBoxOrderManager::ReadList() {
    struct stat st {};
    if (fstat(m_file.get(), &st) != 0) {
        TROV_LOG_ERROR("box-order file \"%s\": size unknown (%s)", m_strPath.c_str(),
                       TrovUtil::Fs::ErrnoText(errno).c_str());
        return 0;
    }
    // The descriptor is released before the file is moved aside and Correct recreates it empty;
    // the list stays empty.
    if (st.st_size >= kMaxFileSize) {
        m_file.reset();
        KeepAside("too large");
        return Correct();
    }
    // Fewer than five bytes leaves no text after the count; it counts as an empty list and the
    // file is kept as it is.
    if (st.st_size < static_cast<off_t>(kCountBytes + 1))
        return 1;

    std::string bytes;
    if (!ReadAllAt(m_file.get(), bytes, static_cast<size_t>(st.st_size))) {
        TROV_LOG_ERROR("box-order file \"%s\" cannot be read (%s)", m_strPath.c_str(),
                       TrovUtil::Fs::ErrnoText(errno).c_str());
        return 0;
    }
    uint32_t count = 0;
    // The bound on bytes.size() guards a file that shrank between fstat and the read.
    for (unsigned i = 0; i < kCountBytes && i < bytes.size(); ++i) {
        count |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    std::string text;
    const bool valid =
        bytes.size() > kCountBytes &&
        TrovUtil::FromUtf16LE(bytes.data() + kCountBytes, bytes.size() - kCountBytes, text);
    std::vector<std::string> pieces;
    if (valid)
        pieces = TrovUtil::CMisc::SplitString(text, ';');
    // For count 2 and text "A;B" the split gives two pieces and is accepted; any mismatch leads to
    // the file being kept aside and recreated.
    if (valid && pieces.size() == count) {
        m_vecBoxes = std::move(pieces);
        return 1;
    }
    // The names read stay shown for this run; the file starts over.
    m_vecBoxes = std::move(pieces);
    m_file.reset();
    KeepAside(valid ? "count does not match its names" : "not UTF-16 text");
    return Correct();
}

void CBoxOrderManager::KeepAside(const char* why) {
    std::string aside;
    if (StoreFile::MoveAside(m_strPath, StoreFile::kReadErrorSuffix, aside)) {
        m_strMovedAside = aside;
        TROV_LOG_ERROR("box-order file \"%s\" %s; kept as \"%s\"", m_strPath.c_str(), why,
                       aside.c_str());
    } else {
        TROV_LOG_ERROR("box-order file \"%s\" %s and cannot be kept aside", m_strPath.c_str(), why);
    }
}

// A zero-length file replaces the old one atomically, with the mode ModeOf returns and 0644 as the
// fallback it is given; it reads back later as an empty list.
int CBoxOrderManager::Correct() {
    const mode_t mode = StoreFile::ModeOf(m_strPath, kNewFileMode);
    const uint32_t code = TrovUtil::Fs::WriteFileAtomic(m_strPath, std::string_view(), mode);
    if (code != 0) {
        TROV_LOG_ERROR("box-order file \"%s\" not recreated (%s)", m_strPath.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
        return 0;
    }
    // Any file held so far is gone from the folder: hold the new one instead, at once.
    TrovUtil::UniqueFd old = std::move(m_file);
    if (OpenHeld() != 0)
        return 0;
    // The old descriptor is closed only after the new file is held.
    old.reset();
    Hide(m_strPath);
    return 1;
}

// m_vecBoxes changes before the write, so after a failed write memory and disk differ; a refused
// name leaves both unchanged.
int CBoxOrderManager::UpdateBoxes(const std::vector<std::string>& names) {
    if (!m_file) {
        TROV_LOG_ERROR("box order not written: the file is not open");
        return 0;
    }
    for (const auto& name : names) {
        if (name.find(';') != std::string::npos) {
            TROV_LOG_ERROR("box order not written: the name \"%s\" holds \";\"", name.c_str());
            return 0;
        }
    }
    m_vecBoxes = names;
    struct stat st {};
    // The held file's permission bits, masked from st_mode, carry over to the replacement.
    const mode_t mode = fstat(m_file.get(), &st) == 0 ? (st.st_mode & 07777) : kNewFileMode;
    const uint32_t code = TrovUtil::Fs::WriteFileAtomic(m_strPath, Encode(names), mode);
    if (code != 0) {
        TROV_LOG_ERROR("box-order file \"%s\" not written (%s); old file kept", m_strPath.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
        return 0;
    }
    // The old file is gone from the folder: hold the new one instead, at once.
    TrovUtil::UniqueFd old = std::move(m_file);
    if (OpenHeld() != 0)
        return 0;
    old.reset();
    Hide(m_strPath);
    return 1;
}

// After this, UpdateBoxes refuses to write until Initialize holds the file again.
int CBoxOrderManager::Finish() {
    m_file.reset();
    return 1;
}

}  // namespace TrovCore
