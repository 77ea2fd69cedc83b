// TrovCore::CBoxOrderManager: the order in which the boxes are shown, kept in the
// box-order file of the drive's system folder. The file is a 4-byte little-endian count
// followed by the names in UTF-16LE joined by ";". It is held open and locked against
// every other open (not shared) from Initialize to Finish; a rewrite replaces it atomically
// and reopens and relocks it at once. Used from the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/fs/UniqueFd.h"

namespace TrovCore {

class CBoxOrderManager {
public:
    // Files of this size or more are not read.
    static constexpr int64_t kMaxFileSize = 5 * 1024 * 1024 + 1;

    // The store of the calling thread's member (core/context/CoreContext.h).
    static CBoxOrderManager& Instance();
    ~CBoxOrderManager() = default;
    CBoxOrderManager(const CBoxOrderManager&) = delete;
    CBoxOrderManager& operator=(const CBoxOrderManager&) = delete;

    // Opens (or creates, hidden) the file and reads the list. A file that is too large or
    // whose count does not match its names is moved aside and the file recreated empty.
    int Initialize(const std::string& path);
    const std::vector<std::string>& GetBoxes() const { return m_vecBoxes; }
    // Replaces the list and rewrites the file. Names holding ";" are refused (0).
    int UpdateBoxes(const std::vector<std::string>& names);
    // Recreates the file empty (the list in memory stays) and holds it open.
    int Correct();
    // Closes the file. Returns 1.
    int Finish();

    // The file's bytes for a list of names.
    static std::string Encode(const std::vector<std::string>& names);

    const std::string& GetMovedAsidePath() const { return m_strMovedAside; }

private:
    friend class CCoreContext;
    CBoxOrderManager() = default;

    // Opens the existing file not shared; 0 or a Windows error code.
    uint32_t OpenHeld();
    int ReadList();
    void KeepAside(const char* why);

    std::string m_strPath;
    TrovUtil::UniqueFd m_file;
    std::vector<std::string> m_vecBoxes;
    std::string m_strMovedAside;
};

}  // namespace TrovCore
