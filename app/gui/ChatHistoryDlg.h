// CChatHistoryDlg: the chat history window: a period (from, to; by default the last three
// months up to today) and the messages kept in it, with sender, recipients, text and time,
// oldest first. The day files are read on the session's worker, the window meanwhile shows
// that it is reading; days whose files cannot be read are named below the list. Choosing a
// message (double click, Enter, or Open Conversation) reopens its conversation.
#pragma once

#include <QWidget>

#include <vector>

#include "app/chat/ChatHistory.h"
#include "core/store/ChatMsg.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class CChatHistoryDlg : public QWidget {
    Q_OBJECT
public:
    explicit CChatHistoryDlg(TrovApp::CSession& session, QWidget* parent = nullptr);

    // Reads the period's messages again (from the two date fields).
    void Reload();
    void SetPeriod(const TrovApp::ChatPeriod& period);
    bool IsReading() const { return m_nReading != 0; }
    QTreeWidget* List() const { return m_list; }
    QLabel* Status() const { return m_status; }
    // The message of a row of the list (out of range: an empty message).
    TrovCore::CChatMsg MessageAt(int row) const;

signals:
    // The user chose a message to reopen its conversation.
    void messageChosen(const TrovCore::CChatMsg& msg);
    // A reading of the period has ended and the list shows it.
    void loaded();

private:
    void Show(quint64 generation, const TrovApp::ChatHistoryRead& read);
    void ChooseCurrent();

    TrovApp::CSession& m_session;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QPushButton* m_show = nullptr;
    QPushButton* m_open = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    std::vector<TrovCore::CChatMsg> m_messages;
    quint64 m_nGeneration = 0;  // the reading whose result the list takes
    int m_nReading = 0;
};

}  // namespace TrovGui
