// TrovApp::IAskUser: the one way the session below the windows asks the user something.
// A question carries its id, its caption and text by catalogue number (and the text as
// shown), the answers it offers and its safe default, and any values a form pre-fills. The
// answer comes back asynchronously through a callback, exactly once, on any thread. The
// desktop program shows a dialog; tests answer with scripted replies; the headless member
// answers from its settings and flags, else with the safe default.
//
// AskAndWait is the blocking form for worker threads (start-up, the connection monitor):
// it waits on a stop signal, so stopping the session ends the wait with the safe default.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace TrovUtil {
class CStopSignal;
}

namespace TrovApp {

enum class QuestionId {
    StartAsClient,      // Wi-Fi mode at start: confirmation with "do not show again"
    OwnNetwork,         // USB mode: the user's own Wi-Fi network (SSID and pass phrase)
    FirstRunAccount,    // no User.xml yet: the account settings in their first-run form
    ConnectionLost,     // the easy network's parent cannot be reached: wait, take over, off
    ConfirmSwitchOff,   // ... switching the device's radio off: yes or no
    FileError,          // a file operation failed: retry, skip, cancel
    FileConflict,       // the target file exists: overwrite, don't copy, keep both, skip
    FolderConflict,     // the target folder exists: copy into it, skip
    TooLargeForFat32,   // a file of 4 GiB or more to a FAT32 destination: skip, cancel
    ChatRetry,          // a chat message did not reach every member: send again (yes) or not
    Confirm,            // a yes/no confirmation by caption and text number (format, jobs)
    NetworkPassPhrase,  // the pass phrase of a network to join (pre-filled "password")
};

enum class Answer {
    None,  // no answer (the asker gave up)
    Ok,
    Cancel,
    Yes,
    No,
    Wait,
    TakeOver,
    SwitchOff,
    Retry,
    Skip,
    Overwrite,
    KeepBoth,
    DontCopy,  // this file is not copied (the conflict dialog's "don't", and its close)
    Merge,     // copy into the existing folder
    Continue,  // a copy goes on from the part file an interrupted copy left
    StartOver,
};

// Keys of the values a question pre-fills and a reply returns.
inline constexpr const char* kValueSsid = "ssid";                  // OwnNetwork
inline constexpr const char* kValuePassword = "password";          // OwnNetwork
inline constexpr const char* kValueDontAskAgain = "dontAskAgain";  // StartAsClient: "1"/"0"
inline constexpr const char* kValueUserName = "userName";          // FirstRunAccount
inline constexpr const char* kValueColor = "color";                // FirstRunAccount

struct Question {
    QuestionId id = QuestionId::FileError;
    uint32_t captionId = 0;
    uint32_t textId = 0;
    std::string text;  // as shown (formatted); empty: the catalogue's text of textId
    std::vector<Answer> answers;
    Answer safeDefault = Answer::Cancel;
    std::map<std::string, std::string> values;  // pre-filled fields
    bool offerApplyToAll = false;
};

struct Reply {
    Answer answer = Answer::None;
    std::map<std::string, std::string> values;
    bool applyToAll = false;
};

class IAskUser {
public:
    using Done = std::function<void(Reply)>;
    virtual ~IAskUser() = default;
    // Shows the question; 'done' is called exactly once with the reply, on any thread, and
    // may be called before Ask returns.
    virtual void Ask(const Question& question, Done done) = 0;
};

// Asks and waits for the reply on the calling (worker) thread. Without an asker, or when
// 'stop' is stopped before the reply comes, the reply is the question's safe default. An
// answer the question does not offer counts as the safe default too.
Reply AskAndWait(IAskUser* asker, const Question& question, TrovUtil::CStopSignal& stop);

// Answers every question at once with its safe default (and the pre-filled values).
class CDefaultAnswers : public IAskUser {
public:
    void Ask(const Question& question, Done done) override;
};

// Every question id, in declaration order.
const std::vector<QuestionId>& AllQuestionIds();

// The caption and text (catalogue numbers) a question shows when it carries none of its own:
// a question is never shown without words. A question's own captionId, textId and text come
// first.
struct QuestionTexts {
    uint32_t captionId = 0;
    uint32_t textId = 0;
};
QuestionTexts DefaultQuestionTexts(QuestionId id);
// The caption and text number a question shows: its own, else the defaults above.
uint32_t ShownCaptionId(const Question& q);
uint32_t ShownTextId(const Question& q);

const char* QuestionIdName(QuestionId id);
const char* AnswerName(Answer answer);

}  // namespace TrovApp
