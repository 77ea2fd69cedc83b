// CChatCenter: the chat side of the main window. It owns the open conversation windows
// (free-standing, like any window of the desktop), routes each message the session received
// to the window of its conversation (the sender and the other recipients, exactly) or opens
// a new one, and announces a message whose window is not the active one with the corner
// notice and, where the frame gives one, a tray notification. It opens conversations with
// chosen members, the history window, and the conversation of a message chosen there.
//
// The frame makes one after start-up and calls NewConversation ("Chat..."),
// OpenConversation ("Chat with" a member of the members list), ShowHistory ("Chat
// History...") and CloseAll (at shutdown). Everything here runs on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

#include "app/chat/Conversation.h"
#include "app/gui/MemberSelectDialog.h"
#include "app/gui/SessionBridge.h"
#include "core/store/ChatMsg.h"

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class CChatDlg;
class CChatPopup;
class CChatHistoryDlg;

class CChatCenter : public QObject {
    Q_OBJECT
public:
    // A tray notification: caption and text (plain text).
    using Notifier = std::function<void(const QString& caption, const QString& text)>;

    CChatCenter(TrovApp::CSession& session, CSessionBridge& bridge, QWidget* frame);
    ~CChatCenter() override;  // closes every conversation

    // Where the frame shows tray notifications (none: only the corner notice).
    void SetNotifier(Notifier notifier) { m_notifier = std::move(notifier); }

    // The open conversation windows, oldest first.
    std::vector<CChatDlg*> Conversations() const;
    // The open window with exactly these members (null when none).
    CChatDlg* FindConversation(const TrovApp::CConversation& conversation) const;
    CChatPopup* Popup() const { return m_popup; }
    CChatHistoryDlg* HistoryWindow() const { return m_history; }

public slots:
    // "Chat...": the user chooses online members, then their conversation opens.
    void NewConversation();
    // The conversation with these members: the open one, else a new window; shown in front.
    CChatDlg* OpenConversation(const std::vector<TrovGui::ChosenMember>& members);
    // The history window (one; shown again when open).
    void ShowHistory();
    // Closes every conversation window (a send under way is given up).
    void CloseAll();
    // A message the session received and stored.
    void OnChatMessage(const ChatRecordPtr& record);
    // A message chosen in the history: its conversation, with the message as its reply
    // message.
    CChatDlg* OpenFromHistory(const TrovCore::CChatMsg& msg);

signals:
    // A conversation window was opened.
    void conversationOpened(TrovGui::CChatDlg* dialog);

private:
    std::string SelfId() const;
    CChatDlg* Open(TrovApp::CConversation conversation);
    // Addresses and names of known members replace what a message or the history gave.
    void UseKnownMembers(TrovApp::CConversation& conversation) const;
    void ShowInFront(CChatDlg* dialog);

    TrovApp::CSession& m_session;
    QPointer<QWidget> m_frame;
    std::vector<QPointer<CChatDlg>> m_dialogs;
    CChatPopup* m_popup = nullptr;
    QPointer<CChatHistoryDlg> m_history;
    Notifier m_notifier;
};

}  // namespace TrovGui
