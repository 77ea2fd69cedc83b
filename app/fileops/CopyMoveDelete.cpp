// The deletion thread of a move: a source file is deleted once all of its blocks have
// arrived, a source folder once it is empty; a folder that still holds something that was
// not moved (skipped or given up) stays. Folders enter the list before their contents, so a
// folder goes on a later pass, after what was moved out of it.
#include <algorithm>

#include "app/fileops/FileCopyObj.h"
#include "core/protocol/Codes.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {
constexpr uint8_t kKindFile = TrovCore::StFileProperty::KIND_FILE;
constexpr uint8_t kKindFolder = TrovCore::StFileProperty::KIND_FOLDER;

// True when path lies below folder.
bool IsInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path[folder.size()] == '\\' || path[folder.size()] == '/');
}
}  // namespace

bool CFileCopyObj::SomethingPendingIn(const std::string& folder) const {
    for (const DeleteEntry& other : m_deleteList) {
        if (IsInside(other.path, folder))
            return true;
    }
    for (const std::string& source : m_inProgress) {
        if (IsInside(source, folder))
            return true;
    }
    return false;
}

void CFileCopyObj::DeleteMovedSources() {
    while (!IsCancelled()) {
        const uint64_t seen = WakeCount();
        bool done = false;
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            done = m_bEnumerationDone && m_deleteList.empty();
        }
        if (done)
            return;
        if (!DeletePass())
            WaitForWake(seen);
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_deleteList.clear();
}

bool CFileCopyObj::SourceRunning(const std::string& source) const {
    if (std::find(m_inProgress.begin(), m_inProgress.end(), source) != m_inProgress.end())
        return true;
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [&](const std::unique_ptr<BlockEntry>& e) { return e->source == source; });
}

bool CFileCopyObj::DeletePass() {
    // What may go now, taken under the lock; the deletes run outside it (they talk to the
    // source member), and each entry leaves the list when its delete has run.
    std::vector<DeleteEntry> candidates;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        for (const DeleteEntry& entry : m_deleteList) {
            if (entry.kind == DeleteKind::File && SourceRunning(entry.path))
                continue;
            // A folder waits until everything is queued and what is moved out of it has gone
            // (it is not looked at before).
            if (entry.kind == DeleteKind::Folder &&
                (!m_bEnumerationDone || SomethingPendingIn(entry.path)))
                continue;
            candidates.push_back(entry);
        }
    }
    bool changed = false;
    for (const DeleteEntry& entry : candidates) {
        if (IsCancelled())
            return changed;
        bool remove = false;
        if (entry.kind == DeleteKind::File) {
            DeleteFileRetry(m_req.sourceIp, entry.path, kKindFile, true);
            remove = true;
        } else {
            TrovCore::StFileProperty property;
            const uint8_t code = GetFilePropertyRetry(m_req.sourceIp, entry.path, property);
            if (IsCancelled())
                return changed;
            if (code == TrovCore::SUCCESS && property.fileCount == 0 && property.folderCount == 0) {
                DeleteFileRetry(m_req.sourceIp, entry.path, kKindFolder, true);
                remove = true;
            } else if (code != TrovCore::SUCCESS) {
                remove = true;  // it cannot be looked at: it stays where it is
            } else {
                // Something in it was not moved, and nothing moved out of it is left to go.
                std::lock_guard<std::mutex> guard(m_queueLock);
                remove = !SomethingPendingIn(entry.path);
                if (remove)
                    TROV_LOG_INFO("move: %s keeps what was not moved", entry.path.c_str());
            }
        }
        if (!remove)
            continue;
        std::lock_guard<std::mutex> guard(m_queueLock);
        for (auto it = m_deleteList.begin(); it != m_deleteList.end(); ++it) {
            if (it->kind == entry.kind && it->path == entry.path) {
                m_deleteList.erase(it);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

}  // namespace TrovApp
