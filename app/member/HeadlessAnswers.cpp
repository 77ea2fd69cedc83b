// Answers of the headless member: from the command line, else the safe default.
#include "app/member/HeadlessAnswers.h"

#include <cstdio>

#include "util/log/Logger.h"

namespace TrovApp {

namespace {

// Only the questions and answers listed in these two tables can be named by --answer; any other
// name is reported as unknown.
constexpr QuestionId kQuestions[] = {
    QuestionId::StartAsClient,  QuestionId::OwnNetwork,       QuestionId::FirstRunAccount,
    QuestionId::ConnectionLost, QuestionId::ConfirmSwitchOff, QuestionId::FileError,
    QuestionId::FileConflict,   QuestionId::FolderConflict,   QuestionId::TooLargeForFat32,
    QuestionId::ChatRetry,      QuestionId::Confirm,          QuestionId::NetworkPassPhrase,
};
constexpr Answer kAnswers[] = {
    Answer::Ok,       Answer::Cancel,    Answer::Yes,   Answer::No,   Answer::Wait,
    Answer::TakeOver, Answer::SwitchOff, Answer::Retry, Answer::Skip, Answer::Overwrite,
    Answer::KeepBoth, Answer::DontCopy,  Answer::Merge,
};

}  // namespace

bool CHeadlessAnswers::AddAnswer(const std::string& spec, std::string& error) {
    // The split is at the first '='. Without any '=' the whole spec is the question and the answer
    // is the empty text.
    const size_t eq = spec.find('=');
    const std::string q = spec.substr(0, eq);
    const std::string a = eq == std::string::npos ? std::string() : spec.substr(eq + 1);
    for (QuestionId id : kQuestions) {
        if (q != QuestionIdName(id))
            continue;
        for (Answer answer : kAnswers) {
            if (a == AnswerName(answer)) {
                // A later --answer for the same question replaces the earlier one.
                m_answers[id] = answer;
                return true;
            }
        }
        error = "--answer " + spec + ": unknown answer \"" + a + "\"";
        return false;
    }
    error = "--answer " + spec + ": unknown question \"" + q + "\"";
    return false;
}

// The answer is given synchronously: done runs before Ask returns, and the question's values are
// passed back unchanged.
void CHeadlessAnswers::Ask(const Question& question, Done done) {
    Reply reply;
    reply.values = question.values;
    auto it = m_answers.find(question.id);
    // A question with no --answer takes its own safe default, so every question gets an answer
    // without waiting.
    reply.answer = it != m_answers.end() ? it->second : question.safeDefault;
    TROV_LOG_INFO("question %s answered %s", QuestionIdName(question.id), AnswerName(reply.answer));
    printf("quillora: question %s: %s\n", QuestionIdName(question.id), AnswerName(reply.answer));
    fflush(stdout);
    done(std::move(reply));
}

}  // namespace TrovApp
