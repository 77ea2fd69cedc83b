// The delete job: count, then delete every path, files first and folders innermost first.
#include "app/fileops/FileDelObj.h"

#include "app/fileops/FileOpePaths.h"
#include "app/fileops/FolderListWalk.h"
#include "app/session/SessionObserver.h"
#include "core/command/GetFileListForCopyCommand.h"
#include "core/protocol/Codes.h"
#include "core/store/BoxManager.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {
constexpr uint32_t kTextDeleteTitle = 10159;
constexpr uint8_t kKindFile = TrovCore::StFileProperty::KIND_FILE;
constexpr uint8_t kKindFolder = TrovCore::StFileProperty::KIND_FOLDER;
}  // namespace

CFileDelObj::CFileDelObj(const FileOpeEnv& env, std::string ip, std::vector<std::string> paths)
    : CFileOpeObj(env, JobKind::Delete, kTextDeleteTitle),
      m_strIp(std::move(ip)),
      m_paths(std::move(paths)) {}

// True as soon as one path lies on this PC's drive.
bool CFileDelObj::TouchesLocalDrive() const {
    for (const std::string& path : m_paths) {
        if (TouchesDrive(Env(), m_strIp, path))
            return true;
    }
    return false;
}

std::string CFileDelObj::ShownFolder(const std::string& folder) const {
    return IsThisPc(Env(), m_strIp) ? StripDrivePrefix(folder, DriveRootOf(Env())) : folder;
}

// Stops at the first cancel; a path whose properties cannot be read adds nothing to the count.
void CFileDelObj::Count() {
    for (const std::string& path : m_paths) {
        TrovCore::StFileProperty property;
        const uint8_t code = GetFilePropertyRetry(m_strIp, path, property);
        if (IsCancelled())
            return;
        if (code == TrovCore::SUCCESS)
            AddCounted(property);
    }
}

void CFileDelObj::Run() {
    TROV_LOG_INFO("delete job %llu: %zu paths on %s", static_cast<unsigned long long>(Id()),
                  m_paths.size(), m_strIp.c_str());
    // Counting runs before the clock starts, and progress is reported only if counting was not
    // cancelled.
    Count();
    StartClock();
    if (!IsCancelled())
        ReportProgress();
    // Cancel is checked between paths, so the path being deleted when it comes is left part way.
    for (const std::string& path : m_paths) {
        if (IsCancelled())
            break;
        DeletePath(path);
    }
    // Reached on cancel as well, so the end is always reported.
    ReportEnd();
}

void CFileDelObj::DeletePath(const std::string& path) {
    TROV_LOG_INFO("delete target: %s on %s", path.c_str(), m_strIp.c_str());
    uint8_t kind = 0;
    // The kind is asked first. A failure is noted and this path alone is passed over, and any kind
    // other than folder is deleted as a file.
    const uint8_t code = GetFileTypeRetry(m_strIp, path, kind);
    if (IsCancelled())
        return;
    if (code != TrovCore::SUCCESS) {
        NoteFailure(code);
        return;
    }
    if (kind == kKindFolder)
        DeleteFolder(path);
    else
        DeleteItem(path, kKindFile);
}

bool CFileDelObj::DeleteItem(const std::string& path, uint8_t kind) {
    // Progress names the item before the delete command runs.
    ItemStarted(ShownFolder(JobParentFolder(path)), JobItemName(path));
    const uint8_t code = DeleteFileRetry(m_strIp, path, kind, true);
    if (IsCancelled())
        return false;
    // NOT_FOUND counts as deleted, so an item already gone is not a failure.
    if (code == TrovCore::SUCCESS || code == TrovCore::NOT_FOUND)
        return true;
    NoteFailure(code);
    return false;
}

// The whole folder list is fetched once, and the walk then deletes from that snapshot.
void CFileDelObj::DeleteFolder(const std::string& path) {
    TrovCore::CGetFileListForCopyCommand list;
    const uint8_t code = GetFileListForCopyRetry(m_strIp, path, list);
    if (IsCancelled())
        return;
    if (code != TrovCore::SUCCESS) {
        NoteFailure(code);
        return;
    }
    bool folderGone = false;
    CFolderListWalk::Actions actions;
    actions.skipInsideFailedFolder = false;  // a delete tries everything it was given
    actions.file = [&](const std::string& rel, const std::string& name) {
        return DeleteItem(JoinJobPath(path, rel + name), kKindFile);
    };
    // Leave runs once a folder's contents have been handled; rel "\\" is the folder itself, so
    // folderGone holds only the outcome of that last, outermost delete.
    actions.leave = [&](const std::string& rel) {
        const bool gone = DeleteItem(JoinJobPath(path, rel), kKindFolder);
        if (rel == "\\")
            folderGone = gone;
    };
    // Lets the walk end early on cancel; it then does not return Done, so no box is removed.
    actions.stop = [this] { return IsCancelled(); };
    const CFolderListWalk::Result walked =
        CFolderListWalk::Walk(list.GetFileListData(), list.GetFileListDataLen(), actions);
    if (walked == CFolderListWalk::Result::Malformed) {
        TROV_LOG_ERROR("delete job: the folder list of %s is malformed", path.c_str());
        NoteFailure(TrovCore::GENERAL_ERROR);
        return;
    }
    // A box of this PC's drive that is gone leaves the box store too (a box that stays, or a
    // folder on another member, leaves this PC's store alone).
    std::string box;
    // The box leaves the store only when the walk ran to its end, the folder itself is gone, and
    // the path is directly below this PC's drive (which also fills box).
    if (walked == CFolderListWalk::Result::Done && folderGone &&
        IsTopLevelOfDrive(Env(), m_strIp, path, box)) {
        // The environment's removeBox is preferred; without it the job changes the store of its
        // own thread's context. The observer hears of it either way.
        if (Env().removeBox)
            Env().removeBox(box);
        else
            TrovCore::CBoxManager::Instance().DeleteBox(box);
        TROV_LOG_INFO("delete job: box %s removed", box.c_str());
        if (Env().events)
            Env().events->OnBoxRemoved(box);
    }
}

}  // namespace TrovApp
