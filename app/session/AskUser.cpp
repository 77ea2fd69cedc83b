// Waiting for an answer on a worker thread, the safe-default asker, and names for logs.
#include "app/session/AskUser.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "util/log/Logger.h"
#include "util/sync/StopSignal.h"

namespace TrovApp {

namespace {

Reply SafeDefault(const Question& q) {
    Reply r;
    r.answer = q.safeDefault;
    r.values = q.values;
    return r;
}

}  // namespace

Reply AskAndWait(IAskUser* asker, const Question& question, TrovUtil::CStopSignal& stop) {
    if (!asker || stop.IsStopped())
        return SafeDefault(question);
    struct Slot {
        std::mutex lock;
        bool answered = false;
        Reply reply;
    };
    auto slot = std::make_shared<Slot>();
    auto wake = stop.Notifier();
    asker->Ask(question, [slot, wake](Reply reply) {
        {
            std::lock_guard<std::mutex> guard(slot->lock);
            if (slot->answered)
                return;
            slot->answered = true;
            slot->reply = std::move(reply);
        }
        wake();
    });
    const bool answered = stop.WaitFor(-1, [&] {
        std::lock_guard<std::mutex> guard(slot->lock);
        return slot->answered;
    });
    if (!answered) {
        TROV_LOG_INFO("question %s ended unanswered: %s", QuestionIdName(question.id),
                      AnswerName(question.safeDefault));
        return SafeDefault(question);
    }
    std::lock_guard<std::mutex> guard(slot->lock);
    const auto& offered = question.answers;
    if (std::find(offered.begin(), offered.end(), slot->reply.answer) == offered.end()) {
        TROV_LOG_ERROR("question %s: answer %s is not offered; taking %s",
                       QuestionIdName(question.id), AnswerName(slot->reply.answer),
                       AnswerName(question.safeDefault));
        return SafeDefault(question);
    }
    return slot->reply;
}

void CDefaultAnswers::Ask(const Question& question, Done done) {
    done(SafeDefault(question));
}

const char* QuestionIdName(QuestionId id) {
    switch (id) {
        case QuestionId::StartAsClient:
            return "StartAsClient";
        case QuestionId::OwnNetwork:
            return "OwnNetwork";
        case QuestionId::FirstRunAccount:
            return "FirstRunAccount";
        case QuestionId::ConnectionLost:
            return "ConnectionLost";
        case QuestionId::ConfirmSwitchOff:
            return "ConfirmSwitchOff";
        case QuestionId::FileError:
            return "FileError";
        case QuestionId::FileConflict:
            return "FileConflict";
        case QuestionId::FolderConflict:
            return "FolderConflict";
        case QuestionId::TooLargeForFat32:
            return "TooLargeForFat32";
        case QuestionId::ChatRetry:
            return "ChatRetry";
        case QuestionId::Confirm:
            return "Confirm";
        case QuestionId::NetworkPassPhrase:
            return "NetworkPassPhrase";
    }
    return "?";
}

const char* AnswerName(Answer answer) {
    switch (answer) {
        case Answer::None:
            return "None";
        case Answer::Ok:
            return "Ok";
        case Answer::Cancel:
            return "Cancel";
        case Answer::Yes:
            return "Yes";
        case Answer::No:
            return "No";
        case Answer::Wait:
            return "Wait";
        case Answer::TakeOver:
            return "TakeOver";
        case Answer::SwitchOff:
            return "SwitchOff";
        case Answer::Retry:
            return "Retry";
        case Answer::Skip:
            return "Skip";
        case Answer::Overwrite:
            return "Overwrite";
        case Answer::KeepBoth:
            return "KeepBoth";
        case Answer::DontCopy:
            return "DontCopy";
        case Answer::Merge:
            return "Merge";
        case Answer::Continue:
            return "Continue";
        case Answer::StartOver:
            return "StartOver";
    }
    return "?";
}

}  // namespace TrovApp
