// CChatDlg: one chat conversation window: the members it is with (names in their colours),
// the messages of this conversation as plain text, the input (a grey hint while empty; Enter
// sends, Shift+Enter starts a new line), and Send, Add Members and History. Sending runs in
// the background (CChatSend): meanwhile the title says so and Send and Add Members are
// disabled; a message some member did not take is offered again to those members, and a
// message is shown and kept only once every member has it. Received messages are shown, never
// stored here: the session stored them before the sender heard they were taken.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/chat/ChatSend.h"
#include "app/chat/Conversation.h"
#include "core/store/ChatMsg.h"

class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class CChatDlg : public QWidget {
    Q_OBJECT
public:
    CChatDlg(TrovApp::CSession& session, TrovApp::CConversation conversation,
             QWidget* parent = nullptr);
    ~CChatDlg() override;

    const TrovApp::CConversation& Conversation() const { return m_conv; }
    // Adds members (this PC's user and present ones are left out); a window that is
    // sending keeps its members until the send has ended.
    void AddMembers(const std::vector<TrovApp::ChatMember>& members);
    // Shows a message another member sent (already kept in the history) and focuses the
    // input.
    void ShowReceived(const TrovCore::CChatMsg& msg);
    // The message of the history this conversation was reopened from.
    void SetReplyMessage(const TrovCore::CChatMsg& msg) { m_reply = msg; }
    const TrovCore::CChatMsg& ReplyMessage() const { return m_reply; }
    bool IsSending() const { return m_send != nullptr; }

    QTextBrowser* HistoryPane() const { return m_history; }
    QPlainTextEdit* Input() const { return m_input; }
    QPushButton* SendButton() const { return m_sendButton; }
    QPushButton* AddButton() const { return m_addButton; }
    QPushButton* HistoryButton() const { return m_historyButton; }

public slots:
    // Sends the typed message (nothing without members or with a blank input).
    void Send();
    // Lets the user choose online members to add.
    void ChooseMembers();

signals:
    // The user asked for the history window.
    void historyRequested();
    // A send has ended: delivered to all (shown and kept), or given up.
    void sendEnded(bool delivered);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMemberStrip();
    QString MembersText() const;
    QString IdleTitle() const;
    // Appends one message: the sender's name (own or other style), the text, the time.
    void AppendMessage(const QString& name, const QString& text, const QString& dt, bool own);
    // A line of the program's own (a message about the history, not from a member).
    void AppendNote(const QString& text);
    void RoundEnded(const TrovApp::ChatSendResult& result);
    void FinishSending(bool delivered);

    TrovApp::CSession& m_session;
    TrovApp::CConversation m_conv;
    TrovCore::CChatMsg m_reply;
    std::unique_ptr<TrovApp::CChatSend> m_send;

    QWidget* m_strip = nullptr;
    QHBoxLayout* m_stripLayout = nullptr;
    QTextBrowser* m_history = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QPushButton* m_sendButton = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_historyButton = nullptr;
};

}  // namespace TrovGui
