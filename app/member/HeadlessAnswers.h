// TrovApp::CHeadlessAnswers: the headless member's asker. Nobody sits at a headless member,
// so a question is answered from the command line ("--answer ConnectionLost=Wait"), else with
// the question's safe default; each question and its answer is logged and printed.
#pragma once

#include <map>
#include <string>

#include "app/session/AskUser.h"

namespace TrovApp {

class CHeadlessAnswers : public IAskUser {
public:
    // Takes "Question=Answer" (names as in QuestionIdName and AnswerName); false with a
    // reason for an unknown name.
    bool AddAnswer(const std::string& spec, std::string& error);
    void Ask(const Question& question, Done done) override;

private:
    std::map<QuestionId, Answer> m_answers;
};

}  // namespace TrovApp
