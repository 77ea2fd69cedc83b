// The chat conversation window.
#include "app/gui/ChatDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/gui/ColorPalette.h"
#include "app/gui/GuiText.h"
#include "app/gui/MemberSelectDialog.h"
#include "app/session/Session.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "util/misc/Misc.h"

namespace TrovGui {

namespace {

// Each of these ids is passed to UiText to get one of the window's strings; the retry id also goes
// to TrovUtil::LoadText to build the text of the question.
constexpr uint32_t kTextChat = 10005;
constexpr uint32_t kTextSending = 10064;
constexpr uint32_t kTextRetry = 10074;
constexpr uint32_t kTextSend = 10812;
constexpr uint32_t kTextAddMembers = 10813;
constexpr uint32_t kTextHistory = 10814;
constexpr uint32_t kTextHint = 10815;
constexpr uint32_t kTextNotKept = 10826;
constexpr uint32_t kTextAddTitle = 10827;

// The hint colour is set on the input's placeholder through its palette. The next three colour the
// sender's name (own or other member) and the small grey lines used for times and notes.
const QColor kHintColor(0xC0, 0xC0, 0xC0);
const QColor kOwnNameColor(0x1F, 0x4E, 0x9A);
const QColor kOtherNameColor(0xA0, 0x32, 0x1E);
const QColor kSmallColor(0x80, 0x80, 0x80);

// QString::fromStdString reads the bytes as UTF-8, so every std::string shown here is taken to be
// UTF-8.
QString FromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}

// The send time as the history shows it ("" for a value that is not a number).
QString TimeText(const std::string& dt) {
    // An empty value gives an empty QString at once, without calling the conversion.
    if (dt.empty())
        return QString();
    // The string is parsed as a base-10 unsigned 64-bit number, and FileTimeToString turns it into
    // display text.
    return FromUtf8(TrovUtil::CMisc::FileTimeToString(TrovUtil::CMisc::StringToUInt64(dt, 10)));
}

// session.Run returns the lambda's result, so this gives the user id read through the session.
// AddMembers passes it to every m_conv.Add call.
std::string SelfId(TrovApp::CSession& session) {
    return session.Run([] { return TrovCore::CUserManager::Instance().GetUser().GetID(); });
}

}  // namespace

// The window is built top to bottom: the member strip, the history pane (stretch 1, so it takes
// the spare height), the input (at most 90 px high) and the button row.
CChatDlg::CChatDlg(TrovApp::CSession& session, TrovApp::CConversation conversation, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_conv(std::move(conversation)) {
    // Closing deletes the window, so the destructor and closeEvent reset m_send. Any callback that
    // may outlive the window must guard against this, as RoundEnded's reply handler does with a
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("chatWindow");
    auto* layout = new QVBoxLayout(this);

    m_strip = new QWidget(this);
    m_strip->setObjectName("chatMembers");
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_strip);

    m_history = new QTextBrowser(this);
    m_history->setObjectName("chatHistory");
    // Clicking a link in the history neither navigates the browser nor opens the link outside.
    m_history->setOpenLinks(false);
    m_history->setOpenExternalLinks(false);
    m_history->setAcceptRichText(false);
    layout->addWidget(m_history, 1);

    m_input = new QPlainTextEdit(this);
    m_input->setObjectName("chatInput");
    m_input->setPlaceholderText(UiText(kTextHint));
    QPalette pal = m_input->palette();
    pal.setColor(QPalette::PlaceholderText, kHintColor);
    m_input->setPalette(pal);
    m_input->setMaximumHeight(90);
    // This filter lets eventFilter see Enter before QPlainTextEdit inserts a line break.
    m_input->installEventFilter(this);
    layout->addWidget(m_input);

    auto* buttons = new QHBoxLayout;
    m_addButton = new QPushButton(UiText(kTextAddMembers), this);
    m_addButton->setObjectName("chatAddMembers");
    m_historyButton = new QPushButton(UiText(kTextHistory), this);
    m_historyButton->setObjectName("chatShowHistory");
    m_sendButton = new QPushButton(UiText(kTextSend), this);
    m_sendButton->setObjectName("chatSend");
    m_sendButton->setDefault(true);
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_historyButton);
    buttons->addStretch(1);
    buttons->addWidget(m_sendButton);
    layout->addLayout(buttons);

    connect(m_sendButton, &QPushButton::clicked, this, &CChatDlg::Send);
    connect(m_addButton, &QPushButton::clicked, this, &CChatDlg::ChooseMembers);
    // The History button only emits historyRequested; whoever connects that signal opens the
    // history.
    connect(m_historyButton, &QPushButton::clicked, this, &CChatDlg::historyRequested);

    // This runs after m_stripLayout exists. The title is set after it, from the same member list.
    BuildMemberStrip();
    setWindowTitle(IdleTitle());
    resize(420, 460);
    m_input->setFocus();
}

CChatDlg::~CChatDlg() {
    m_send.reset();  // cancels a send under way and waits for its commands
}

// A member with no name is shown by id. For example, "Ann" and an id-only member "B7" give "Ann,
// B7".
QString CChatDlg::MembersText() const {
    QStringList names;
    for (const TrovApp::ChatMember& m : m_conv.MemberList())
        names << FromUtf8(m.name.empty() ? m.id : m.name);
    return names.join(", ");
}

QString CChatDlg::IdleTitle() const {
    const QString names = MembersText();
    // With no members the title is only the chat text; otherwise it is the chat text, " - " and
    // the names.
    return names.isEmpty() ? UiText(kTextChat) : UiText(kTextChat) + " - " + names;
}

void CChatDlg::BuildMemberStrip() {
    // takeAt(0) is repeated until it returns null, which removes every item. Deleting
    // item->widget() frees the swatch and name labels. Spacings and the stretch have no widget
    // (deleting null does nothing) and go with the item itself.
    while (QLayoutItem* item = m_stripLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<TrovCore::CMember> known;
    // The member store is read through session.Run, and known is filled by reference.
    m_session.Run([&] { return TrovCore::CMemberManager::Instance().GetAllMembers(known); });
    for (const TrovApp::ChatMember& m : m_conv.MemberList()) {
        // A member the store does not know keeps colour index 0. When several entries match, the
        // last one wins, and ColorOf maps any out-of-range index to 0.
        int colour = 0;
        for (const TrovCore::CMember& k : known) {
            if (k.GetID() == m.id)
                colour = k.GetTabColorIndex();
        }
        auto* swatch = new QLabel(m_strip);
        QPixmap pix(12, 12);
        pix.fill(CColorPalette::ColorOf(colour));
        swatch->setPixmap(pix);
        auto* name = new QLabel(m_strip);
        name->setTextFormat(Qt::PlainText);  // a peer's name
        name->setText(FromUtf8(m.name.empty() ? m.id : m.name));
        // The tooltip shows the member's ip, and the "memberId" property carries the id on the
        // name label.
        name->setToolTip(FromUtf8(m.ip));
        name->setProperty("memberId", FromUtf8(m.id));
        m_stripLayout->addWidget(swatch);
        m_stripLayout->addWidget(name);
        m_stripLayout->addSpacing(10);
    }
    // The trailing stretch keeps the swatches packed to the left.
    m_stripLayout->addStretch(1);
}

void CChatDlg::AddMembers(const std::vector<TrovApp::ChatMember>& members) {
    // While a send runs, the member list is frozen: the running CChatSend was built from the
    // members as they were at Send. An empty list returns without rebuilding the strip.
    if (IsSending() || members.empty())
        return;
    const std::string self = SelfId(m_session);
    for (const TrovApp::ChatMember& m : members) {
        // Members already present are skipped, so an id that appears twice in members is added
        // once.
        if (!m_conv.Has(m.id))
            m_conv.Add(m, self);
    }
    BuildMemberStrip();
    setWindowTitle(IdleTitle());
}

void CChatDlg::ChooseMembers() {
    if (IsSending())
        return;
    // The ids already in the conversation are handed to the dialog as present.
    QStringList present;
    for (const std::string& id : m_conv.Ids())
        present << FromUtf8(id);
    CMemberSelectDialog dialog(m_session, UiText(kTextAddTitle), this, present);
    // Cancelling leaves the members unchanged.
    if (dialog.exec() != QDialog::Accepted)
        return;
    std::vector<TrovApp::ChatMember> chosen;
    for (const ChosenMember& c : dialog.Chosen())
        chosen.push_back({c.id.toStdString(), c.name.toStdString(), c.ip.toStdString()});
    AddMembers(chosen);
}

void CChatDlg::AppendMessage(const QString& name, const QString& text, const QString& dt,
                             bool own) {
    // The three formats are a bold, coloured name; the body in the palette's text colour; and a
    // grey small line at 80% of the widget's font size but never under 6 pt. For example, a 9 pt
    // font gives 7.2 pt, while a 7 pt font gives 5.6 pt, which is raised to 6.
    QTextCharFormat nameFormat;
    nameFormat.setFontWeight(QFont::Bold);
    nameFormat.setForeground(own ? kOwnNameColor : kOtherNameColor);
    QTextCharFormat bodyFormat;
    bodyFormat.setForeground(palette().color(QPalette::Text));
    QTextCharFormat smallFormat;
    smallFormat.setForeground(kSmallColor);
    smallFormat.setFontPointSize(std::max(6.0, font().pointSizeF() * 0.8));

    QTextCursor cursor(m_history->document());
    cursor.movePosition(QTextCursor::End);
    // The first message starts in the document's existing first block. Each later message first
    // gets an empty small block as a spacer, then a new block for its name.
    if (!m_history->document()->isEmpty()) {
        cursor.insertBlock(QTextBlockFormat(), smallFormat);  // the empty line between
        cursor.insertBlock(QTextBlockFormat(), nameFormat);
    }
    // Plain text only: a peer's markup shows as the characters it is.
    QString body = text;
    // "\r\n" and a lone "\r" both become "\n", so "a\r\nb" and "a\rb" are inserted the same way.
    body.replace("\r\n", "\n").replace('\r', '\n');
    cursor.insertText(name, nameFormat);
    cursor.insertBlock(QTextBlockFormat(), bodyFormat);
    cursor.insertText(body, bodyFormat);
    cursor.insertBlock(QTextBlockFormat(), smallFormat);
    cursor.insertText(dt, smallFormat);
    // Moving the pane's cursor to the end and calling ensureCursorVisible scrolls the new message
    // into view.
    m_history->setTextCursor(cursor);
    m_history->ensureCursorVisible();
}

void CChatDlg::AppendNote(const QString& text) {
    QTextCharFormat noteFormat;
    noteFormat.setFontItalic(true);
    noteFormat.setForeground(kSmallColor);
    QTextCursor cursor(m_history->document());
    cursor.movePosition(QTextCursor::End);
    if (!m_history->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), noteFormat);
    cursor.insertText(text, noteFormat);
    m_history->setTextCursor(cursor);
}

void CChatDlg::ShowReceived(const TrovCore::CChatMsg& msg) {
    // Received messages use the other-member name colour, and the time passes through TimeText.
    AppendMessage(FromUtf8(msg.m_strFromName), FromUtf8(msg.m_strText), TimeText(msg.m_strDateTime),
                  false);
    m_input->setFocus();
}

void CChatDlg::Send() {
    // Only one send runs at a time: Send or Enter during a send does nothing.
    if (IsSending())
        return;
    const QString typed = m_input->toPlainText();
    // With no members or nothing typed, nothing is sent and the input keeps its text.
    if (m_conv.Empty() || typed.isEmpty()) {
        m_input->setFocus();
        return;
    }
    const std::string text = typed.toStdString();
    if (TrovApp::IsBlankChatText(text)) {
        m_input->setFocus();
        return;  // the input is kept as it is
    }
    // The send gets the members as they are now and the typed text as UTF-8.
    m_send = std::make_unique<TrovApp::CChatSend>(m_session, m_conv.MemberList(), text);
    // The end of a round arrives on a command's thread: queued to this window. The window
    // waits for those threads before it goes, so the queued call finds it alive.
    auto done = [this](const TrovApp::ChatSendResult& r) {
        QMetaObject::invokeMethod(
            this, [this, r] { RoundEnded(r); }, Qt::QueuedConnection);
    };
    // The input is cleared and Send and Add Members are disabled before Start, so the window is
    // already in its sending state when the first round ends.
    m_input->clear();
    setWindowTitle(UiText(kTextSending));
    m_sendButton->setEnabled(false);
    m_addButton->setEnabled(false);
    // If Start fails, FinishSending(false) returns the window to idle at once.
    if (!m_send->Start(done))
        FinishSending(false);
}

void CChatDlg::RoundEnded(const TrovApp::ChatSendResult& result) {
    // A queued round end can arrive after FinishSending or closeEvent has reset m_send; it is then
    // ignored.
    if (!m_send)
        return;
    // On delivery, the message CChatSend built is shown in the own-name colour. A note follows if
    // the result says it was not stored.
    if (result.Delivered()) {
        const TrovCore::CChatMsg& msg = m_send->Message();
        AppendMessage(FromUtf8(msg.m_strFromName), FromUtf8(msg.m_strText),
                      TimeText(msg.m_strDateTime), true);
        if (!result.stored)
            AppendNote(UiText(kTextNotKept));
        FinishSending(true);
        return;
    }
    // If not everyone got the message and no asker exists, the send is given up. Otherwise the
    // user is asked whether to try again.
    TrovApp::IAskUser* asker = m_session.Asker();
    if (asker == nullptr) {
        FinishSending(false);
        return;
    }
    TrovApp::Question q;
    q.id = TrovApp::QuestionId::ChatRetry;
    q.captionId = kTextChat;
    q.textId = kTextRetry;
    // The question text is the retry text followed by each failed member's name (or id), one per
    // line. For example, "Ann" and an id-only "B7" give the text + "Ann\nB7\n".
    std::string text = TrovUtil::LoadText(kTextRetry);
    for (const TrovApp::ChatMember& m : result.failed)
        text += (m.name.empty() ? m.id : m.name) + "\n";
    q.text = text;
    q.answers = {TrovApp::Answer::Yes, TrovApp::Answer::No};
    q.safeDefault = TrovApp::Answer::No;
    // self becomes null if the window is deleted before the answer comes, and the reply handler
    // checks it.
    QPointer<CChatDlg> self(this);
    asker->Ask(q, [self](TrovApp::Reply reply) {
        // The reply's work is queued to qApp, not to the window, so it runs on the GUI thread even
        // when the window is gone; self is checked there.
        QMetaObject::invokeMethod(
            qApp,
            [self, reply] {
                // If the window has gone, or m_send was reset by closing, nothing is left to do.
                if (self == nullptr || !self->m_send)
                    return;
                if (reply.answer == TrovApp::Answer::Yes) {
                    CChatDlg* dlg = self;
                    // Redo sends again; its round end is queued back to the window just as in
                    // Send. A false return means no new round started, so the send is given up.
                    const bool again = dlg->m_send->Redo([dlg](const TrovApp::ChatSendResult& r) {
                        QMetaObject::invokeMethod(
                            dlg, [dlg, r] { dlg->RoundEnded(r); }, Qt::QueuedConnection);
                    });
                    if (again)
                        return;
                }
                self->FinishSending(false);
            },
            Qt::QueuedConnection);
    });
}

void CChatDlg::FinishSending(bool delivered) {
    // The window returns to idle and m_send is reset before sendEnded is emitted, so handlers of
    // that signal already see IsSending() false.
    setWindowTitle(IdleTitle());
    m_sendButton->setEnabled(true);
    m_addButton->setEnabled(true);
    m_input->setFocus();
    m_send.reset();
    emit sendEnded(delivered);
}

bool CChatDlg::eventFilter(QObject* watched, QEvent* event) {
    // Return or Enter without Shift sends and is consumed. With Shift, and for every other key,
    // the event passes to the base so the edit handles it.
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            Send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CChatDlg::closeEvent(QCloseEvent* event) {
    m_send.reset();  // a message not yet with everyone is given up, as when declined
    QWidget::closeEvent(event);
}

}  // namespace TrovGui
