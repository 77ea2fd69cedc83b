// The open conversations of the main window and the routing of received messages.
#include "app/gui/ChatCenter.h"

#include <QApplication>

#include <algorithm>

#include "app/gui/ChatDlg.h"
#include "app/gui/ChatHistoryDlg.h"
#include "app/gui/ChatPopup.h"
#include "app/gui/GuiText.h"
#include "app/member/ChatReceiver.h"
#include "app/session/Session.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

// Ids of the texts shown here, looked up through UiText.
constexpr uint32_t kTextChat = 10005;
constexpr uint32_t kTextNewMessage = 10170;
constexpr uint32_t kTextStartTitle = 10828;

}  // namespace

// The popup gets no Qt parent, so the destructor deletes it; the centre itself is a child of the
// frame and goes with it.
CChatCenter::CChatCenter(TrovApp::CSession& session, CSessionBridge& bridge, QWidget* frame)
    : QObject(frame), m_session(session), m_frame(frame), m_popup(new CChatPopup) {
    connect(&bridge, &CSessionBridge::chatMessage, this, &CChatCenter::OnChatMessage);
}

CChatCenter::~CChatCenter() {
    CloseAll();
    // The history window is a child of the frame; if Qt has already deleted it, the QPointer is
    // null and this delete does nothing.
    delete m_history.data();
    delete m_popup;
}

std::string CChatCenter::SelfId() const {
    // The id is read through m_session.Run, which hands back the lambda's result.
    return m_session.Run([] { return TrovCore::CUserManager::Instance().GetUser().GetID(); });
}

std::vector<CChatDlg*> CChatCenter::Conversations() const {
    std::vector<CChatDlg*> open;
    // A deleted window's QPointer has turned null, so it is skipped; the rest keep their order of
    // opening, oldest first.
    for (const QPointer<CChatDlg>& d : m_dialogs) {
        if (d != nullptr)
            open.push_back(d);
    }
    return open;
}

CChatDlg* CChatCenter::FindConversation(const TrovApp::CConversation& conversation) const {
    for (CChatDlg* d : Conversations()) {
        if (d->Conversation().SameMembers(conversation))
            return d;
    }
    return nullptr;
}

void CChatCenter::UseKnownMembers(TrovApp::CConversation& conversation) const {
    std::vector<TrovCore::CMember> known;
    // GetAllMembers fills known; its return value is passed back through Run and not used here.
    m_session.Run([&] { return TrovCore::CMemberManager::Instance().GetAllMembers(known); });
    conversation.UseKnownMembers(known);
}

CChatDlg* CChatCenter::Open(TrovApp::CConversation conversation) {
    // Windows that closed have left the list (their pointers are null now).
    m_dialogs.erase(std::remove(m_dialogs.begin(), m_dialogs.end(), nullptr), m_dialogs.end());
    // The window gets no parent, so it is not kept in front of the frame; it is tracked only
    // through m_dialogs.
    auto* dlg = new CChatDlg(m_session, std::move(conversation));  // free-standing
    connect(dlg, &CChatDlg::historyRequested, this, &CChatCenter::ShowHistory);
    m_dialogs.emplace_back(dlg);
    emit conversationOpened(dlg);
    return dlg;
}

void CChatCenter::ShowInFront(CChatDlg* dialog) {
    dialog->show();
    if (dialog->isMinimized())
        dialog->showNormal();
    dialog->raise();
    dialog->activateWindow();
}

void CChatCenter::NewConversation() {
    CMemberSelectDialog dialog(m_session, UiText(kTextStartTitle), m_frame);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::vector<ChosenMember> chosen = dialog.Chosen();
    if (!chosen.empty())
        OpenConversation(chosen);
}

CChatDlg* CChatCenter::OpenConversation(const std::vector<ChosenMember>& members) {
    std::vector<TrovApp::ChatMember> list;
    for (const ChosenMember& m : members)
        list.push_back({m.id.toStdString(), m.name.toStdString(), m.ip.toStdString()});
    TrovApp::CConversation conversation(list, SelfId());
    // An empty conversation has no member besides this user (only oneself chosen, say), so nothing
    // opens.
    if (conversation.Empty())
        return nullptr;
    // A window with exactly these members is reused rather than opened twice.
    CChatDlg* dlg = FindConversation(conversation);
    if (dlg == nullptr)
        dlg = Open(std::move(conversation));
    ShowInFront(dlg);
    return dlg;
}

void CChatCenter::OnChatMessage(const ChatRecordPtr& record) {
    if (!record)
        return;
    const std::string self = SelfId();
    const std::vector<std::string> toIds = TrovApp::SplitChatList(record->strToIDs);
    CChatDlg* dlg = nullptr;
    for (CChatDlg* d : Conversations()) {
        // Each open conversation is tested against the sender and every recipient, and the first
        // match takes the message; with none, a new window is built from the record.
        if (d->Conversation().Matches(record->strFromID, toIds, self)) {
            dlg = d;
            break;
        }
    }
    if (dlg == nullptr) {
        TrovApp::CConversation conversation = TrovApp::CConversation::FromRecord(*record, self);
        // The record's addresses and names give way to those of known members before the window
        // opens.
        UseKnownMembers(conversation);
        dlg = Open(std::move(conversation));
        ShowInFront(dlg);
    }
    // Stored by the session already: shown only.
    dlg->ShowReceived(TrovApp::ChatMsgFromRecord(*record));
    // The corner notice, and the tray notification when a notifier is set, appear only if the
    // window is not active.
    if (!dlg->isActiveWindow()) {
        const QString sender = QString::fromStdString(record->strFromName);
        m_popup->ShowMessage(sender, dlg);
        if (m_notifier)
            m_notifier(UiText(kTextChat), UiText(kTextNewMessage) + "\n" + sender);
    }
}

CChatDlg* CChatCenter::OpenFromHistory(const TrovCore::CChatMsg& msg) {
    TrovApp::CConversation conversation = TrovApp::CConversation::FromStoredMessage(msg, SelfId());
    if (conversation.Empty()) {
        TROV_LOG_INFO("chat history: a message without other members was chosen");
        return nullptr;
    }
    CChatDlg* dlg = FindConversation(conversation);
    if (dlg == nullptr) {
        UseKnownMembers(conversation);
        dlg = Open(std::move(conversation));
    }
    // The chosen message becomes the reply message whether the window is new or already open.
    dlg->SetReplyMessage(msg);
    ShowInFront(dlg);
    return dlg;
}

void CChatCenter::ShowHistory() {
    // One history window is made on first use; if it is deleted, the QPointer turns null and the
    // next call makes a fresh one.
    if (m_history == nullptr) {
        m_history = new CChatHistoryDlg(m_session, m_frame);
        connect(m_history, &CChatHistoryDlg::messageChosen, this,
                [this](const TrovCore::CChatMsg& msg) { OpenFromHistory(msg); });
    }
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

void CChatCenter::CloseAll() {
    for (CChatDlg* d : Conversations()) {
        d->close();
        // The window is deleted at once instead of with deleteLater, which would need the event
        // loop to run again.
        delete d;  // now, not later: the event loop may be ending
    }
    m_dialogs.clear();
    m_popup->hide();
}

}  // namespace TrovGui
