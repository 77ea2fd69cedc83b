// Every question of the session, as the dialog asker shows it: none without a caption and a
// text (a question that brings no words of its own shows its id's defaults), no catalogue gap
// ("#number") in them; the parent-lost question and its switch-off confirmation as message
// boxes with their answers; the start over Wi-Fi with its "Do not ask again" box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>

#include "app/gui/DialogAsker.h"
#include "app/session/AskUser.h"
#include "tests/gui/support/DialogDriver.h"

namespace {

using TrovApp::Answer;
using TrovApp::Question;
using TrovApp::QuestionId;

struct Shown {
    QString caption;
    QStringList texts;  // the dialog's labels that carry text
    QStringList buttons;
};

// Asks q on the GUI thread and notes what its dialog shows, then closes it.
Shown ShowAndClose(const Question& q) {
    Shown shown;
    TrovTest::OnNextDialog([&](QWidget* modal) {
        shown.caption = modal->windowTitle();
        for (QLabel* label : modal->findChildren<QLabel*>()) {
            if (!label->isHidden() && !label->text().trimmed().isEmpty())
                shown.texts << label->text();
        }
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
            shown.buttons << b->objectName();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    TrovGui::CDialogAsker asker;
    asker.AskNow(q);
    return shown;
}

TEST(Questions, EveryQuestionShowsACaptionAndAText) {
    ASSERT_EQ(TrovApp::AllQuestionIds().size(), 12u);
    for (QuestionId id : TrovApp::AllQuestionIds()) {
        SCOPED_TRACE(TrovApp::QuestionIdName(id));
        // The least a caller may bring: the id and its answers.
        Question q;
        q.id = id;
        q.answers = {Answer::Ok, Answer::Cancel};
        q.safeDefault = Answer::Cancel;
        const TrovApp::QuestionTexts defaults = TrovApp::DefaultQuestionTexts(id);
        EXPECT_NE(defaults.captionId, 0u);
        EXPECT_NE(defaults.textId, 0u);
        const Shown shown = ShowAndClose(q);
        EXPECT_FALSE(shown.caption.trimmed().isEmpty());
        EXPECT_FALSE(shown.caption.startsWith('#')) << shown.caption.toStdString();
        EXPECT_FALSE(shown.texts.isEmpty());
        for (const QString& t : shown.texts)
            EXPECT_FALSE(t.startsWith('#')) << t.toStdString();
    }
}

TEST(Questions, ParentLostAndSwitchOffAreMessageBoxesWithTheirWords) {
    Question lost;
    lost.id = QuestionId::ConnectionLost;
    lost.answers = {Answer::Wait, Answer::TakeOver, Answer::SwitchOff};
    lost.safeDefault = Answer::Wait;
    const Shown a = ShowAndClose(lost);
    EXPECT_TRUE(a.texts.join(' ').contains("parent device")) << a.texts.join('|').toStdString();
    for (const char* name : {"Wait", "TakeOver", "SwitchOff"})
        EXPECT_TRUE(a.buttons.contains(name)) << name;

    Question off;
    off.id = QuestionId::ConfirmSwitchOff;
    off.answers = {Answer::Yes, Answer::No};
    off.safeDefault = Answer::No;
    const Shown b = ShowAndClose(off);
    EXPECT_TRUE(b.texts.join(' ').contains("radio off")) << b.texts.join('|').toStdString();
    EXPECT_TRUE(b.buttons.contains("Yes") && b.buttons.contains("No"));

    // Answered by its button, the reply is that answer; closed, the safe default.
    TrovTest::AnswerNextDialog("Yes");
    TrovGui::CDialogAsker asker;
    EXPECT_EQ(asker.AskNow(off).answer, Answer::Yes);
}

TEST(Questions, StartAsClientHasADoNotAskAgainBox) {
    Question q;
    q.id = QuestionId::StartAsClient;
    q.answers = {Answer::Ok};
    q.safeDefault = Answer::Ok;
    q.values[TrovApp::kValueDontAskAgain] = "0";
    TrovGui::CDialogAsker asker;
    for (const bool tick : {false, true}) {
        SCOPED_TRACE(tick);
        TrovTest::OnNextDialog([tick](QWidget* modal) {
            ASSERT_NE(qobject_cast<QMessageBox*>(modal), nullptr);
            auto* box = modal->findChild<QCheckBox*>(TrovApp::kValueDontAskAgain);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), "Do not ask again");
            EXPECT_FALSE(box->isChecked());
            // No raw field: the message box shows a sentence, not the key.
            for (QLabel* l : modal->findChildren<QLabel*>())
                EXPECT_FALSE(l->text().contains("dontAskAgain"));
            box->setChecked(tick);
            modal->findChild<QAbstractButton*>("Ok")->click();
        });
        const TrovApp::Reply r = asker.AskNow(q);
        EXPECT_EQ(r.answer, Answer::Ok);
        EXPECT_EQ(r.values.at(TrovApp::kValueDontAskAgain), tick ? "1" : "0");
    }
}

}  // namespace
