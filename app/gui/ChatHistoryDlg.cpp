// The chat history window.
#include "app/gui/ChatHistoryDlg.h"

#include <QApplication>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "app/chat/Conversation.h"
#include "app/gui/GuiText.h"
#include "app/session/Session.h"
#include "core/store/ChatMsgManager.h"
#include "util/misc/Misc.h"

namespace TrovGui {

namespace {

// Each of these ids is passed to UiText to get one of the window's strings.
constexpr uint32_t kTextTitle = 10816;
constexpr uint32_t kTextFrom = 10817;
constexpr uint32_t kTextTo = 10818;
constexpr uint32_t kTextShow = 10819;
constexpr uint32_t kTextColumnFrom = 10820;
constexpr uint32_t kTextColumnTo = 10821;
constexpr uint32_t kTextColumnMessage = 10822;
constexpr uint32_t kTextColumnTime = 10823;
constexpr uint32_t kTextOpen = 10824;
constexpr uint32_t kTextDamaged = 10825;
constexpr uint32_t kTextReading = 10829;

// Year, month and day map one to one between ChatDate and QDate.
QDate ToQDate(const TrovApp::ChatDate& d) {
    return QDate(d.year, d.month, d.day);
}

TrovApp::ChatDate FromQDate(const QDate& d) {
    return TrovApp::ChatDate{d.year(), d.month(), d.day()};
}

// The names of a ";"-list, for reading.
QString NamesText(const std::string& list) {
    // The names from SplitChatList are joined with ", " to be read in one cell.
    QStringList names;
    for (const std::string& n : TrovApp::SplitChatList(list))
        names << QString::fromStdString(n);
    return names.join(", ");
}

}  // namespace

CChatHistoryDlg::CChatHistoryDlg(TrovApp::CSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session) {
    setObjectName("chatHistoryWindow");
    setWindowTitle(UiText(kTextTitle));
    auto* layout = new QVBoxLayout(this);

    auto* period = new QHBoxLayout;
    m_from = new QDateEdit(this);
    m_to = new QDateEdit(this);
    // Both date fields show year/month/day and open a calendar popup.
    for (QDateEdit* e : {m_from, m_to}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat("yyyy/MM/dd");
    }
    m_show = new QPushButton(UiText(kTextShow), this);
    period->addWidget(new QLabel(UiText(kTextFrom), this));
    period->addWidget(m_from);
    period->addWidget(new QLabel(UiText(kTextTo), this));
    period->addWidget(m_to);
    period->addWidget(m_show);
    period->addStretch(1);
    layout->addLayout(period);

    m_list = new QTreeWidget(this);
    m_list->setObjectName("chatHistoryList");
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderLabels({UiText(kTextColumnFrom), UiText(kTextColumnTo),
                             UiText(kTextColumnMessage), UiText(kTextColumnTime)});
    // Only the message column (2) stretches. The last column is kept from stretching, and Show
    // sizes the other columns to their contents.
    m_list->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_list->header()->setStretchLastSection(false);
    layout->addWidget(m_list, 1);

    m_status = new QLabel(this);
    m_status->setObjectName("chatHistoryStatus");
    // The status shows file paths, so it is plain text.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->hide();
    layout->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    m_open = new QPushButton(UiText(kTextOpen), this);
    // Open starts disabled; currentItemChanged enables it only while a row is current.
    m_open->setEnabled(false);
    buttons->addStretch(1);
    buttons->addWidget(m_open);
    layout->addLayout(buttons);

    connect(m_show, &QPushButton::clicked, this, &CChatHistoryDlg::Reload);
    connect(m_open, &QPushButton::clicked, this, &CChatHistoryDlg::ChooseCurrent);
    // itemActivated (double click or Enter on a row) does the same as Open.
    connect(m_list, &QTreeWidget::itemActivated, this, [this] { ChooseCurrent(); });
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { m_open->setEnabled(item != nullptr); });

    resize(640, 420);
    // The period starts at DefaultChatPeriod of today's date, and the first reading starts at
    // once.
    SetPeriod(TrovApp::DefaultChatPeriod(TrovApp::TodayLocal()));
    Reload();
}

void CChatHistoryDlg::SetPeriod(const TrovApp::ChatPeriod& period) {
    m_from->setDate(ToQDate(period.from));
    m_to->setDate(ToQDate(period.to));
}

void CChatHistoryDlg::Reload() {
    TrovApp::ChatPeriod period{FromQDate(m_from->date()), FromQDate(m_to->date())};
    // A from date later than the to date is swapped rather than giving an empty range.
    if (period.to < period.from)
        std::swap(period.from, period.to);
    // Each reading gets a new generation, and only the latest one's result fills the list.
    // m_nReading counts readings still out; Show stays disabled and the cursor busy until every
    // one has returned.
    const quint64 generation = ++m_nGeneration;
    ++m_nReading;
    m_show->setEnabled(false);
    m_status->setText(UiText(kTextReading));
    m_status->show();
    setCursor(Qt::BusyCursor);

    // Read on the session's worker; the result comes back queued to this window, which may
    // have gone meanwhile.
    QPointer<CChatHistoryDlg> self(this);
    // Both the work and the done callback hold the shared result, so it lives until both have run.
    auto read = std::make_shared<TrovApp::ChatHistoryRead>();
    const bool posted = m_session.Worker().Post(
        "chat history",
        [read, period] {
            *read =
                TrovApp::ReadChatHistory(TrovCore::CChatMsgManager::Instance().GetFolder(), period);
        },
        [self, read, generation](bool) {
            QMetaObject::invokeMethod(
                qApp,
                [self, read, generation] {
                    if (self != nullptr)
                        self->Show(generation, *read);
                },
                Qt::QueuedConnection);
        });
    // If the worker refuses the job, Show gets an empty result right away, so the counter, the
    // Show button and the cursor are still restored.
    if (!posted)
        Show(generation, TrovApp::ChatHistoryRead{});
}

void CChatHistoryDlg::Show(quint64 generation, const TrovApp::ChatHistoryRead& read) {
    // Every reading is counted down, stale or not. With two readings out, the first return leaves
    // the counter at 1 and Show still disabled.
    if (--m_nReading == 0) {
        m_show->setEnabled(true);
        unsetCursor();
    }
    if (generation != m_nGeneration)
        return;  // a later reading was asked for
    m_list->clear();
    // m_messages is kept in step with the rows: row i of the list is m_messages[i], which
    // MessageAt and ChooseCurrent rely on.
    m_messages.clear();
    for (const TrovApp::ChatHistoryEntry& e : read.messages) {
        const TrovCore::CChatMsg& m = e.msg;
        auto* item = new QTreeWidgetItem(m_list);
        // Item texts are plain text: a peer's markup shows as typed.
        QString text = QString::fromStdString(m.m_strText);
        // Line breaks become spaces so the message fits one row; the tooltip keeps the full text.
        text.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
        item->setText(0, QString::fromStdString(m.m_strFromName));
        item->setText(1, NamesText(m.m_strToName));
        item->setText(2, text);
        item->setText(3, QString::fromStdString(TrovUtil::CMisc::FileTimeToString(
                             TrovUtil::CMisc::StringToUInt64(m.m_strDateTime, 10))));
        item->setToolTip(2, QString::fromStdString(m.m_strText));
        m_messages.push_back(m);
    }
    for (int c = 0; c < m_list->columnCount(); ++c) {
        if (c != 2)
            m_list->resizeColumnToContents(c);
    }
    // Paths of files that could not be read are listed one per line after the damaged-files text.
    // With none, the status is hidden.
    if (read.damaged.empty()) {
        m_status->hide();
    } else {
        QString text = UiText(kTextDamaged);
        for (const std::string& path : read.damaged)
            text += "\n" + QString::fromStdString(path);
        m_status->setText(text);
        m_status->show();
    }
    // Scrolling to the bottom brings the last message of the list into view.
    m_list->scrollToBottom();
    emit loaded();
}

TrovCore::CChatMsg CChatHistoryDlg::MessageAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= m_messages.size())
        return TrovCore::CChatMsg();
    return m_messages[static_cast<size_t>(row)];
}

void CChatHistoryDlg::ChooseCurrent() {
    QTreeWidgetItem* item = m_list->currentItem();
    if (item == nullptr)
        return;
    // A row outside m_messages is ignored, so only a message shown in the list is emitted.
    const int row = m_list->indexOfTopLevelItem(item);
    if (row < 0 || static_cast<size_t>(row) >= m_messages.size())
        return;
    emit messageChosen(m_messages[static_cast<size_t>(row)]);
}

}  // namespace TrovGui
