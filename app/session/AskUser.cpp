// Waiting for an answer on a worker thread, the safe-default asker, and names for logs.
#include "app/session/AskUser.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "util/log/Logger.h"
#include "util/sync/StopSignal.h"

namespace TrovApp {

namespace {

// Builds the reply a question gets when nobody really answers: its safe default, with its
// pre-filled values copied back unchanged. AskAndWait uses it for no asker, a stop, an unanswered
// wait and an answer that is not offered, and CDefaultAnswers uses it for every question.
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
    // The slot is shared with the callback, so a reply that arrives after this function has
    // returned on a stop still writes into live memory.
    auto slot = std::make_shared<Slot>();
    auto wake = stop.Notifier();
    // The callback captures slot and wake by value, because it may run on any thread and after
    // this frame is gone.
    asker->Ask(question, [slot, wake](Reply reply) {
        {
            std::lock_guard<std::mutex> guard(slot->lock);
            // Only the first reply counts; a later call to done is dropped.
            if (slot->answered)
                return;
            slot->answered = true;
            slot->reply = std::move(reply);
        }
        // wake runs after the guard is released; the wait's predicate below takes the same lock.
        wake();
    });
    // A false result is taken as the stop coming before any reply.
    const bool answered = stop.WaitFor(-1, [&] {
        std::lock_guard<std::mutex> guard(slot->lock);
        return slot->answered;
    });
    if (!answered) {
        TROV_LOG_INFO("question %s ended unanswered: %s", QuestionIdName(question.id),
                      AnswerName(question.safeDefault));
        return SafeDefault(question);
    }
    // The reply is read under the lock that the callback wrote it under.
    std::lock_guard<std::mutex> guard(slot->lock);
    const auto& offered = question.answers;
    // An answer the question does not offer falls back to the safe default. For example, a
    // question offering {Yes, No} with default No that gets Ok returns No with the pre-filled
    // values. A question with an empty answers list takes the default for every reply.
    if (std::find(offered.begin(), offered.end(), slot->reply.answer) == offered.end()) {
        TROV_LOG_ERROR("question %s: answer %s is not offered; taking %s",
                       QuestionIdName(question.id), AnswerName(slot->reply.answer),
                       AnswerName(question.safeDefault));
        return SafeDefault(question);
    }
    return slot->reply;
}

// done is called before Ask returns, which the interface allows; the waiter then finds the slot
// already answered.
void CDefaultAnswers::Ask(const Question& question, Done done) {
    done(SafeDefault(question));
}

// The list is built once on first use; C++ guarantees a thread-safe initialisation of a
// function-local static. It has twelve entries in the enum's order, and a new QuestionId must be
// added here by hand.
const std::vector<QuestionId>& AllQuestionIds() {
    static const std::vector<QuestionId> all = {
        QuestionId::StartAsClient,  QuestionId::OwnNetwork,       QuestionId::FirstRunAccount,
        QuestionId::ConnectionLost, QuestionId::ConfirmSwitchOff, QuestionId::FileError,
        QuestionId::FileConflict,   QuestionId::FolderConflict,   QuestionId::TooLargeForFat32,
        QuestionId::ChatRetry,      QuestionId::Confirm,          QuestionId::NetworkPassPhrase,
    };
    return all;
}

QuestionTexts DefaultQuestionTexts(QuestionId id) {
    // Catalogue numbers: 10031/10040 the program's name, 10024 network changes, 10075 the
    // account settings, 10005 chat, 10866/10867 a network's pass phrase.
    constexpr uint32_t kTextProgram = 10040, kTextStartCaption = 10031;
    constexpr uint32_t kTextNetworkCaption = 10024, kTextAccountCaption = 10075;
    constexpr uint32_t kTextChatCaption = 10005, kTextPassPhraseCaption = 10866;
    constexpr uint32_t kTextStartAsClient = 11107, kTextOwnNetwork = 10865;
    constexpr uint32_t kTextAccount = 10975, kTextConnectionLost = 11105;
    constexpr uint32_t kTextSwitchOff = 11106, kTextFileError = 10012;
    constexpr uint32_t kTextFileExists = 10928, kTextFolderExists = 10929;
    constexpr uint32_t kTextFat32 = 10223, kTextChatRetry = 10074;
    constexpr uint32_t kTextConfirm = 11109, kTextPassPhrase = 10867;
    // Every id gets a nonzero caption and text. Several share a caption: ConnectionLost and
    // ConfirmSwitchOff both use kTextNetworkCaption.
    switch (id) {
        case QuestionId::StartAsClient:
            return {kTextStartCaption, kTextStartAsClient};
        case QuestionId::OwnNetwork:
            return {kTextNetworkCaption, kTextOwnNetwork};
        case QuestionId::FirstRunAccount:
            return {kTextAccountCaption, kTextAccount};
        case QuestionId::ConnectionLost:
            return {kTextNetworkCaption, kTextConnectionLost};
        case QuestionId::ConfirmSwitchOff:
            return {kTextNetworkCaption, kTextSwitchOff};
        case QuestionId::FileError:
            return {kTextProgram, kTextFileError};
        case QuestionId::FileConflict:
            return {kTextProgram, kTextFileExists};
        case QuestionId::FolderConflict:
            return {kTextProgram, kTextFolderExists};
        case QuestionId::TooLargeForFat32:
            return {kTextProgram, kTextFat32};
        case QuestionId::ChatRetry:
            return {kTextChatCaption, kTextChatRetry};
        case QuestionId::Confirm:
            return {kTextProgram, kTextConfirm};
        case QuestionId::NetworkPassPhrase:
            return {kTextPassPhraseCaption, kTextPassPhrase};
    }
    // Reached only for a value outside the enum, such as a cast integer; it falls back to the
    // plain confirmation.
    return {kTextProgram, kTextConfirm};
}

// Zero means the question carries no caption of its own. A FileConflict question with captionId 0
// therefore shows 10040.
uint32_t ShownCaptionId(const Question& q) {
    return q.captionId != 0 ? q.captionId : DefaultQuestionTexts(q.id).captionId;
}

// Only the number is chosen here; a non-empty Question::text is not consulted.
uint32_t ShownTextId(const Question& q) {
    return q.textId != 0 ? q.textId : DefaultQuestionTexts(q.id).textId;
}

// "?" covers values outside the enum, so the log formats always get a string.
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

// Same as QuestionIdName: an unknown value gives "?".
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
