// Creating a copy job's targets on the destination, and the questions around them: the file
// and folder conflicts (with apply to all, and the decision a send to several members
// shares between its jobs) and a file too large for a FAT32 destination.
#include "app/fileops/FileCopyObj.h"
#include "app/fileops/FileOpePaths.h"
#include "core/protocol/Codes.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {
constexpr uint32_t kTextFat32 = 10223;
constexpr uint32_t kTextConflictCopy = 10167;
constexpr uint32_t kTextConflictMove = 10168;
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
