// Creating a copy job's targets on the destination, and the questions around them: the file
// and folder conflicts (with apply to all, and the decision a send to several members
// shares between its jobs) and a file too large for a FAT32 destination.
#include <algorithm>
#include "app/fileops/FileCopyObj.h"

#include "app/fileops/FileOpePaths.h"
#include "app/fileops/PartFiles.h"
#include "app/fileops/ResumeRecords.h"
#include "core/handlers/PartName.h"
#include "core/protocol/Codes.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {
constexpr uint32_t kTextFat32 = 10223;
constexpr uint32_t kTextConflictCopy = 10167;
constexpr uint32_t kTextConflictMove = 10168;
// "A part of this file was copied before ..."
constexpr uint32_t kTextContinueQuestion = 11352;
constexpr uint8_t kKindFile = TrovCore::StFileProperty::KIND_FILE;
// Returned by CreateTarget when the job was cancelled meanwhile.
constexpr uint8_t kCancelled = TrovCore::CANCELLED;
}  // namespace

uint8_t CFileCopyObj::CreateTarget(std::string& path, uint8_t kind, uint64_t size) {
    ItemStarted(m_strShownSourceFolder, JobItemName(path));
    bool makeUnique = false;
    bool overwrite = false;
    for (;;) {
        std::string chosen;
        const uint8_t code = RunCreateFile(m_req.destIp, makeUnique, overwrite, kind, size, path,
                                           chosen, Options(m_req.destIp));
        if (IsCancelled())
            return kCancelled;
        if (code == TrovCore::SUCCESS) {
            if (makeUnique && !chosen.empty())
                path = JoinJobPath(JobParentFolder(path), "\\" + chosen);
            if (kind != kKindFile)
                m_freshFolders.push_back(path);
            std::lock_guard<std::mutex> guard(m_queueLock);
            // A folder is complete once it is made; a file once all its blocks are in.
            (kind == kKindFile ? m_createdTargets : m_delivered).push_back(path);
            return TrovCore::SUCCESS;
        }
        if (code == TrovCore::ALREADY_EXISTS && !makeUnique && !overwrite) {
            const Answer answer = kind == kKindFile ? AskFileExists(path) : AskFolderExists(path);
            switch (answer) {
                case Answer::Merge:
                    return TrovCore::SUCCESS;  // the existing folder is used as it is
                case Answer::Overwrite:
                    overwrite = true;
                    continue;
                case Answer::KeepBoth:
                    makeUnique = true;
                    continue;
                case Answer::Cancel:
                    Cancel();
                    return kCancelled;
                default:
                    TROV_LOG_INFO("copy job: %s exists and is skipped", path.c_str());
                    ++m_nSkipped;
                    return TrovCore::ALREADY_EXISTS;
            }
        }
        if (IsErrorIgnored(code) || ShowError(code, true, true, path) != Answer::Retry) {
            NoteFailure(code);
            return code;
        }
    }
}

bool CFileCopyObj::DecideFinalName(std::string& finalPath, bool& replace) {
    ItemStarted(m_strShownSourceFolder, JobItemName(finalPath));
    replace = false;
    // Nothing can be in the way in a folder this job has just made (a name that appears
    // there meanwhile makes the final rename fail: the file is not put over it).
    const std::string parent = JobParentFolder(finalPath);
    if (std::find(m_freshFolders.begin(), m_freshFolders.end(), parent) != m_freshFolders.end())
        return true;
    bool exists = false;
    const uint8_t code = CheckFileExistRetry(m_req.destIp, finalPath, exists);
    if (IsCancelled())
        return false;
    if (code != TrovCore::SUCCESS) {
        NoteFailure(code);
        return false;
    }
    if (!exists)
        return true;
    switch (AskFileExists(finalPath)) {
        case Answer::Overwrite:
            replace = true;  // at the end, when the new file is complete
            return true;
        case Answer::KeepBoth:
            return UniqueFinalName(finalPath);
        case Answer::Cancel:
            Cancel();
            return false;
        default:
            TROV_LOG_INFO("copy job: %s exists and is skipped", finalPath.c_str());
            ++m_nSkipped;
            return false;
    }
}

bool CFileCopyObj::UniqueFinalName(std::string& finalPath) {
    // As a member makes a name unique: "name (2).ext", "name (3).ext", ...
    const std::string parent = JobParentFolder(finalPath);
    const std::string item = JobItemName(finalPath);
    const size_t dot = item.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? item : item.substr(0, dot);
    const std::string ext = stem.size() == item.size() ? std::string() : item.substr(dot);
    for (uint32_t n = 2; !IsCancelled(); ++n) {
        const std::string candidate =
            JoinJobPath(parent, "\\" + stem + " (" + std::to_string(n) + ")" + ext);
        bool exists = false;
        const uint8_t code = CheckFileExistRetry(m_req.destIp, candidate, exists);
        if (IsCancelled())
            return false;
        if (code != TrovCore::SUCCESS) {
            NoteFailure(code);
            return false;
        }
        if (!exists) {
            finalPath = candidate;
            return true;
        }
    }
    return false;
}

uint8_t CFileCopyObj::CreatePart(const std::string& finalPath, bool replace, uint64_t size,
                                 std::string& part) {
    const std::string parent = JobParentFolder(finalPath);
    int collisions = 0;
    for (;;) {
        part = JoinJobPath(parent, "\\" + TrovCore::MakePartName(JobItemName(finalPath), replace));
        // This PC's own part file is noted before it exists, so that a kill never leaves one
        // that nobody clears.
        if (m_nMode == 2)
            RecordLocalPart(Env().partJournal, MakeLocalAbsolute(Env(), part));
        std::string chosen;
        const uint8_t code = RunCreateFile(m_req.destIp, false, false, kKindFile, size, part,
                                           chosen, Options(m_req.destIp));
        if (IsCancelled())
            return kCancelled;
        if (code == TrovCore::SUCCESS) {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_createdTargets.push_back(part);
            return TrovCore::SUCCESS;
        }
        if (code == TrovCore::ALREADY_EXISTS && ++collisions < 8)
            continue;  // another random name
        if (IsErrorIgnored(code) || ShowError(code, true, true, finalPath) != Answer::Retry) {
            NoteFailure(code);
            return code;
        }
    }
}

bool CFileCopyObj::FindResumable(const std::string& source, const std::string& finalPath,
                                 bool replace, const TrovCore::StFileProperty& property,
                                 std::string& part, std::set<uint64_t>& arrived) {
    if (property.size <= kBlockSize || Env().resumeRecords.empty())
        return false;
    const ResumePoint point =
        FindResumePoint(Env().resumeRecords, m_req.destIp, finalPath, m_req.sourceIp, source);
    if (!point.found)
        return false;
    // The same source, and a part file made for what this copy does with the final name.
    bool partReplaces = false;
    bool usable =
        point.source.size == property.size && point.source.writeTime == property.lastWriteTime &&
        TrovCore::IsPartNameFor(JobItemName(point.part), JobItemName(finalPath), &partReplaces) &&
        (partReplaces || !replace);
    // Its blocks are whole as far as they were recorded: the part file reaches the end of
    // the last of them (a part file cut short or made anew does not).
    uint64_t end = 0;
    for (uint64_t i : point.blocks)
        end = std::max(end, std::min<uint64_t>(property.size, (i + 1) * kBlockSize));
    TrovCore::StFileProperty onDisk;
    const uint8_t code =
        RunGetFileProperty(m_req.destIp, point.part, onDisk, Options(m_req.destIp));
    if (IsCancelled() || code == TrovCore::NOT_FOUND)
        return false;  // nothing to continue from (or to delete)
    usable = usable && code == TrovCore::SUCCESS && onDisk.size >= end &&
             onDisk.kind == TrovCore::StFileProperty::KIND_FILE;
    Answer answer = Answer::StartOver;
    if (usable && m_req.resume) {
        answer = Answer::Continue;
    } else if (usable) {
        Question q;
        q.id = QuestionId::FileConflict;
        q.captionId = m_req.move ? kTextConflictMove : kTextConflictCopy;
        q.textId = kTextContinueQuestion;
        q.answers = {Answer::Continue, Answer::StartOver, Answer::Cancel};
        q.safeDefault = Answer::StartOver;
        q.values[kValueCaption] = Caption();
        q.values[kValuePath] = ShownPath(m_req.destIp, finalPath);
        answer = AskAndWait(Env().asker, q, StopSignal()).answer;
        if (answer == Answer::Cancel) {
            Cancel();
            return false;
        }
    }
    if (answer == Answer::Continue) {
        TROV_LOG_INFO("copy job: %s continues from %s (%zu blocks there)", source.c_str(),
                      point.part.c_str(), point.blocks.size());
        part = point.part;
        arrived = point.blocks;
        if (m_nMode == 2)
            RecordLocalPart(Env().partJournal, MakeLocalAbsolute(Env(), part));
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_createdTargets.push_back(part);
        return true;
    }
    TROV_LOG_INFO("copy job: %s starts over (%s)", source.c_str(),
                  usable ? "chosen" : "its source changed or its part file is not whole");
    DeleteTarget(point.part, false);
    return false;
}

Answer CFileCopyObj::AskFileExists(const std::string& path) {
    auto ask = [&](FileDecision& decision) {
        if (decision.applyToAll && decision.answer != Answer::None)
            return decision.answer;
        Question q;
        q.id = QuestionId::FileConflict;
        q.captionId = m_req.move ? kTextConflictMove : kTextConflictCopy;
        // A send to several members never replaces what a member already received.
        if (!m_req.sharedDecision)
            q.answers.push_back(Answer::Overwrite);
        q.answers.push_back(Answer::DontCopy);
        q.answers.push_back(Answer::KeepBoth);
        q.answers.push_back(Answer::Cancel);
        q.safeDefault = Answer::DontCopy;
        q.offerApplyToAll = FileCount() > 1 || static_cast<bool>(m_req.sharedDecision);
        q.values[kValueCaption] = Caption();
        q.values[kValuePath] = ShownPath(m_req.destIp, path);
        if (m_req.sharedDecision)
            q.values.emplace(kValueAllMembers, "1");
        const Reply reply = AskAndWait(Env().asker, q, StopSignal());
        decision.answer = reply.answer == Answer::Skip ? Answer::DontCopy : reply.answer;
        decision.applyToAll = reply.applyToAll && q.offerApplyToAll;
        return decision.answer;
    };
    if (!m_req.sharedDecision)
        return ask(m_fileDecision);
    // One question at a time for all jobs of the send, so that an apply-to-all answer given
    // in one job decides the waiting ones too.
    std::lock_guard<std::mutex> guard(m_req.sharedDecision->lock);
    return ask(m_req.sharedDecision->decision);
}

Answer CFileCopyObj::AskFolderExists(const std::string& path) {
    if (m_folderDecision.applyToAll && m_folderDecision.answer != Answer::None)
        return m_folderDecision.answer;
    Question q;
    q.id = QuestionId::FolderConflict;
    q.captionId = m_req.move ? kTextConflictMove : kTextConflictCopy;
    q.answers = {Answer::Merge, Answer::Skip, Answer::Cancel};
    q.safeDefault = Answer::Skip;
    q.offerApplyToAll = FolderCount() > 1;
    q.values[kValueCaption] = Caption();
    q.values[kValuePath] = ShownPath(m_req.destIp, path);
    const Reply reply = AskAndWait(Env().asker, q, StopSignal());
    m_folderDecision.answer = reply.answer;
    m_folderDecision.applyToAll = reply.applyToAll && q.offerApplyToAll;
    return reply.answer;
}

bool CFileCopyObj::AskTooLarge(const std::string& source) {
    Question q;
    q.id = QuestionId::TooLargeForFat32;
    q.captionId = 0;
    q.textId = kTextFat32;
    const bool several = static_cast<uint64_t>(FileCount()) + FolderCount() > 1;
    if (several)
        q.answers.push_back(Answer::Skip);
    q.answers.push_back(Answer::Cancel);
    q.safeDefault = Answer::Cancel;
    q.offerApplyToAll = several;
    q.values[kValueCaption] = Caption();
    q.values[kValuePath] = ShownPath(m_req.sourceIp, source);
    const Reply reply = AskAndWait(Env().asker, q, StopSignal());
    if (reply.answer != Answer::Skip) {
        Cancel();
        return false;
    }
    if (reply.applyToAll)
        m_bSkipAllFat32 = true;
    return true;
}

}  // namespace TrovApp
