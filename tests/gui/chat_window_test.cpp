// The chat windows on the offscreen platform, with members running as sessions in this
// process on loopback addresses: A sends from its conversation window, B's chat center opens
// the conversation and shows the text as typed (never as markup), a group message finds the
// group's window, a blank message is not sent, a declined retry keeps nothing, and the corner
// notice hides itself. The retry question is answered in the real dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include <atomic>
#include <filesystem>
#include <memory>

#include "app/chat/ChatHistory.h"
#include "app/gui/ChatCenter.h"
#include "app/gui/ChatDlg.h"
#include "app/gui/ChatHistoryDlg.h"
#include "app/gui/ChatPopup.h"
#include "app/gui/DialogAsker.h"
#include "app/gui/GuiText.h"
#include "app/gui/SessionBridge.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/gui/support/DialogDriver.h"

using TrovGui::CChatCenter;
using TrovGui::CChatDlg;
using TrovGui::ChosenMember;
using TrovTest::TestMember;

namespace {

const std::string kIpA = "127.82.0.2";
const std::string kIpB = "127.82.0.3";
const std::string kIpC = "127.82.0.4";

constexpr int kWaitMs = 15000;

// The texts of a member's history (the last three months), in order.
std::vector<std::string> HistoryTexts(const TestMember& m) {
    const auto read = TrovApp::ReadChatHistory(m.home / "ChatMessages",
                                               TrovApp::DefaultChatPeriod(TrovApp::TodayLocal()));
    std::vector<std::string> texts;
    for (const auto& e : read.messages)
        texts.push_back(e.msg.m_strText);
    return texts;
}

// Questions take their defaults (start-up's, and any a test does not expect, so that none
// waits for a click), until a test sends them to the dialogs.
class LateDialogAsker : public TrovApp::IAskUser {
public:
    void Ask(const TrovApp::Question& q, Done done) override {
        if (TrovGui::CDialogAsker* dialogs = m_dialogs.load())
            dialogs->Ask(q, std::move(done));
        else
            TrovApp::CDefaultAnswers().Ask(q, std::move(done));
    }
    void UseDialogs(TrovGui::CDialogAsker* dialogs) { m_dialogs = dialogs; }

private:
    std::atomic<TrovGui::CDialogAsker*> m_dialogs{nullptr};
};

class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = 30000 + static_cast<uint32_t>((getpid() + 7717) % 20000);
        const std::vector<std::string> all = {kIpA, kIpB, kIpC};
        m_a = TrovTest::StartTestMember(kIpA, "127.82.1.2", m_port, all, {}, &m_askerA);
        m_b = TrovTest::StartTestMember(kIpB, "127.82.1.3", m_port, all);
        m_c = TrovTest::StartTestMember(kIpC, "127.82.1.4", m_port, all);
        // Names of their own (the default is the login name, the same for all three).
        for (const auto& [m, name] :
             {std::pair{m_a.get(), "Ann"}, {m_b.get(), "Bob"}, {m_c.get(), "Cy"}})
            m->session->Run(
                [&] { return TrovCore::CUserManager::Instance().ChangeUserName(name); });
        m_a->session->AddObserver(&m_bridgeA);
        m_b->session->AddObserver(&m_bridgeB);
        m_centerA = std::make_unique<CChatCenter>(*m_a->session, m_bridgeA, nullptr);
        m_centerB = std::make_unique<CChatCenter>(*m_b->session, m_bridgeB, nullptr);
    }
    void TearDown() override {
        m_centerA.reset();
        m_centerB.reset();
        m_a->session->RemoveObserver(&m_bridgeA);
        m_b->session->RemoveObserver(&m_bridgeB);
        for (TestMember* m : {m_a.get(), m_b.get(), m_c.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }
    static ChosenMember Member(TestMember& m) {
        const auto user =
            m.session->Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
        return {QString::fromStdString(user.GetID()), QString::fromStdString(user.GetName()),
                QString::fromStdString(m.ip)};
    }
    // Types text into the window's input and sends it; waits for the send to end.
    static bool SendAndWait(CChatDlg* dlg, const QString& text, bool& delivered) {
        QSignalSpy ended(dlg, &CChatDlg::sendEnded);
        dlg->Input()->setPlainText(text);
        dlg->Send();
        if (!QTest::qWaitFor([&] { return ended.count() == 1; }, kWaitMs))
            return false;
        delivered = ended.first().at(0).toBool();
        return true;
    }

    uint32_t m_port = 0;
    TrovGui::CDialogAsker m_dialogsA;
    LateDialogAsker m_askerA;
    std::unique_ptr<TestMember> m_a, m_b, m_c;
    TrovGui::CSessionBridge m_bridgeA, m_bridgeB;
    std::unique_ptr<CChatCenter> m_centerA, m_centerB;
};

TEST_F(ChatWindowTest, AMessageOpensTheConversationAtTheReceiverAndShowsItAsTyped) {
    CChatDlg* dlgA = m_centerA->OpenConversation({Member(*m_b)});
    ASSERT_NE(dlgA, nullptr);
    EXPECT_EQ(m_centerA->OpenConversation({Member(*m_b)}), dlgA) << "the same members: reused";

    QSignalSpy ended(dlgA, &CChatDlg::sendEnded);
    dlgA->Input()->setPlainText("<b>x</b> & <i>y</i>");
    dlgA->Send();
    // While it is under way the window says so and does not take another.
    EXPECT_EQ(dlgA->windowTitle(), TrovGui::UiText(10064));
    EXPECT_FALSE(dlgA->SendButton()->isEnabled());
    EXPECT_FALSE(dlgA->AddButton()->isEnabled());
    EXPECT_TRUE(dlgA->Input()->toPlainText().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, kWaitMs));
    EXPECT_TRUE(ended.first().at(0).toBool());
    EXPECT_TRUE(dlgA->SendButton()->isEnabled());
    EXPECT_NE(dlgA->windowTitle(), TrovGui::UiText(10064));
    EXPECT_TRUE(dlgA->HistoryPane()->toPlainText().contains("<b>x</b> & <i>y</i>"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return m_centerB->Conversations().size() == 1; }, kWaitMs));
    CChatDlg* dlgB = m_centerB->Conversations()[0];
    EXPECT_TRUE(dlgB->isVisible());
    EXPECT_EQ(dlgB->Conversation().Ids(), std::vector<std::string>{Member(*m_a).id.toStdString()});
    const QString shown = dlgB->HistoryPane()->toPlainText();
    EXPECT_TRUE(shown.contains("<b>x</b> & <i>y</i>")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(Member(*m_a).name));
    // Plain text: no fragment of the pane is bold or italic from the peer's markup.
    EXPECT_FALSE(dlgB->HistoryPane()->toHtml().contains("<b>x</b>"));
    // Each side keeps it once: the window shows what the session stored, nothing more.
    EXPECT_EQ(HistoryTexts(*m_a), std::vector<std::string>{"<b>x</b> & <i>y</i>"});
    EXPECT_EQ(HistoryTexts(*m_b), std::vector<std::string>{"<b>x</b> & <i>y</i>"});

    // A reply from B goes to A's window, which is not opened twice.
    bool delivered = false;
    ASSERT_TRUE(SendAndWait(dlgB, "hello A", delivered));
    EXPECT_TRUE(delivered);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dlgA->HistoryPane()->toPlainText().contains("hello A"); }, kWaitMs));
    EXPECT_EQ(m_centerA->Conversations().size(), 1u);
}

TEST_F(ChatWindowTest, AGroupMessageFindsTheGroupNotTheSendersOwnConversation) {
    const ChosenMember a = Member(*m_a), c = Member(*m_c);
    CChatDlg* withA = m_centerB->OpenConversation({a});
    ASSERT_NE(withA, nullptr);
    CChatDlg* group = m_centerA->OpenConversation({Member(*m_b), c});
    bool delivered = false;
    ASSERT_TRUE(SendAndWait(group, "to both of you", delivered));
    EXPECT_TRUE(delivered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_centerB->Conversations().size() == 2; }, kWaitMs));
    CChatDlg* atB = m_centerB->Conversations()[1];
    EXPECT_EQ(atB->Conversation().Ids().size(), 2u);
    EXPECT_TRUE(atB->Conversation().Has(a.id.toStdString()));
    EXPECT_TRUE(atB->Conversation().Has(c.id.toStdString()));
    EXPECT_TRUE(atB->HistoryPane()->toPlainText().contains("to both of you"));
    EXPECT_FALSE(withA->HistoryPane()->toPlainText().contains("to both of you"));
    // C's address comes with the message, so B can answer the whole group.
    EXPECT_EQ(atB->Conversation().Members().at(c.id.toStdString()).ip, kIpC);

    // A second group message reuses the group's window.
    ASSERT_TRUE(SendAndWait(group, "again", delivered));
    ASSERT_TRUE(QTest::qWaitFor([&] { return atB->HistoryPane()->toPlainText().contains("again"); },
                                kWaitMs));
    EXPECT_EQ(m_centerB->Conversations().size(), 2u);
}

TEST_F(ChatWindowTest, ABlankMessageIsNotSentAndTheInputIsKept) {
    CChatDlg* dlg = m_centerA->OpenConversation({Member(*m_b)});
    QSignalSpy ended(dlg, &CChatDlg::sendEnded);
    dlg->Input()->setPlainText("   \n  ");
    QTest::mouseClick(dlg->SendButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->Input()->toPlainText(), "   \n  ");
    EXPECT_FALSE(dlg->IsSending());
    EXPECT_TRUE(dlg->SendButton()->isEnabled());
    EXPECT_NE(dlg->windowTitle(), TrovGui::UiText(10064));
    // Enter in the input sends too; a blank one still not.
    QTest::keyClick(dlg->Input(), Qt::Key_Return);
    EXPECT_FALSE(dlg->IsSending());
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(dlg->HistoryPane()->toPlainText().isEmpty());
    EXPECT_TRUE(HistoryTexts(*m_a).empty());
}

TEST_F(ChatWindowTest, ADeclinedRetryKeepsNothingEvenForTheMembersThatGotIt) {
    CChatDlg* dlg = m_centerA->OpenConversation({Member(*m_b), Member(*m_c)});
    const QString cName = Member(*m_c).name;
    m_c->session->Shutdown();
    m_askerA.UseDialogs(&m_dialogsA);
    QString asked;
    TrovTest::OnNextDialog([&](QWidget* box) {
        for (QLabel* l : box->findChildren<QLabel*>())
            asked += l->text();
        auto* no = box->findChild<QAbstractButton*>("No");
        ASSERT_NE(no, nullptr);
        no->click();
    });
    bool delivered = true;
    ASSERT_TRUE(SendAndWait(dlg, "anyone?", delivered));
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(asked.contains(cName)) << asked.toStdString();
    EXPECT_FALSE(asked.contains(Member(*m_b).name + "\n")) << "only the member that failed";
    EXPECT_FALSE(dlg->HistoryPane()->toPlainText().contains("anyone?"));
    EXPECT_TRUE(HistoryTexts(*m_a).empty());
    EXPECT_EQ(HistoryTexts(*m_b), std::vector<std::string>{"anyone?"});  // B had taken it
    EXPECT_TRUE(dlg->SendButton()->isEnabled());
    EXPECT_EQ(dlg->windowTitle().contains(TrovGui::UiText(10005)), true);
}

TEST_F(ChatWindowTest, TheNoticeNamesTheSenderAndHidesItself) {
    TrovGui::CChatPopup* popup = m_centerB->Popup();
    popup->SetHideDelay(300);
    CChatDlg* dlgA = m_centerA->OpenConversation({Member(*m_b)});
    // B works in another window: the conversation window that opens is not the active one.
    QWidget elsewhere;
    elsewhere.show();
    bool delivered = false;
    ASSERT_TRUE(SendAndWait(dlgA, "ping", delivered));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_centerB->Conversations().size() == 1; }, kWaitMs));
    CChatDlg* dlgB = m_centerB->Conversations()[0];
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlgB->isActiveWindow(); }, kWaitMs));
    ASSERT_TRUE(SendAndWait(dlgA, "ping again", delivered));
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, kWaitMs));
    EXPECT_EQ(popup->SenderText(), Member(*m_a).name);
    EXPECT_EQ(popup->Target(), dlgB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }, kWaitMs));
    // A click on it brings the conversation forward.
    popup->ShowMessage("A", dlgB);
    QTest::mouseClick(popup, Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(ChatWindowTest, TheHistoryListsKeptMessagesAndReopensTheirConversation) {
    CChatDlg* dlgA = m_centerA->OpenConversation({Member(*m_b), Member(*m_c)});
    bool delivered = false;
    ASSERT_TRUE(SendAndWait(dlgA, "<i>minutes</i>", delivered));
    ASSERT_TRUE(delivered);
    dlgA->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_centerA->Conversations().empty(); }, kWaitMs));

    m_centerA->ShowHistory();
    TrovGui::CChatHistoryDlg* history = m_centerA->HistoryWindow();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history->IsReading(); }, kWaitMs));
    ASSERT_EQ(history->List()->topLevelItemCount(), 1);
    EXPECT_EQ(history->List()->topLevelItem(0)->text(2), "<i>minutes</i>");
    EXPECT_EQ(history->List()->topLevelItem(0)->text(1),
              Member(*m_b).name + ", " + Member(*m_c).name);

    // A discovery pass finds both members (their addresses come from the member store).
    m_a->session->RefreshMembers();
    const auto known = [&](const ChosenMember& m) {
        TrovCore::CMember found;
        return m_a->session->Run([&] {
            return TrovCore::CMemberManager::Instance().GetMember(m.id.toStdString(), found);
        }) == 1 &&
               found.GetIP() == m.ip.toStdString();
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return known(Member(*m_b)) && known(Member(*m_c)); }, kWaitMs));
    history->List()->setCurrentItem(history->List()->topLevelItem(0));
    emit history->List()->itemActivated(history->List()->topLevelItem(0), 0);
    ASSERT_EQ(m_centerA->Conversations().size(), 1u);
    CChatDlg* reopened = m_centerA->Conversations()[0];
    EXPECT_EQ(reopened->Conversation().Ids().size(), 2u);
    EXPECT_EQ(reopened->ReplyMessage().m_strText, "<i>minutes</i>");
    // The addresses come from the member store, so the reopened window can send.
    ASSERT_TRUE(SendAndWait(reopened, "follow-up", delivered));
    EXPECT_TRUE(delivered);
}

}  // namespace
