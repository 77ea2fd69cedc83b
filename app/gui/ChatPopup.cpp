// The chat message notice at the screen's corner.
#include "app/gui/ChatPopup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextNewMessage = 10170;
constexpr int kMargin = 12;  // from the corner of the screen's available area

}  // namespace

// The notice is a frameless tool window that stays on top and does not accept focus. With
// WA_ShowWithoutActivating, showing it does not take activation from the window in use.
CChatPopup::CChatPopup(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setObjectName("chatPopup");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    m_title = new QLabel(UiText(kTextNewMessage), this);
    m_sender = new QLabel(this);
    m_sender->setObjectName("chatPopupSender");
    for (QLabel* label : {m_title, m_sender}) {
        label->setTextFormat(Qt::PlainText);  // the sender's name is a peer's text
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    QFont bold = m_sender->font();
    bold.setBold(true);
    m_sender->setFont(bold);
    setMinimumWidth(220);
    // The timer is single-shot and ShowMessage restarts it, so the notice hides kHideAfterMs after
    // the last message. SetHideDelay changes this interval.
    m_timer.setSingleShot(true);
    m_timer.setInterval(kHideAfterMs);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
}

void CChatPopup::ShowMessage(const QString& sender, QWidget* target) {
    m_sender->setText(sender);
    m_target = target;
    // adjustSize runs before placing the notice, so width() and height() already fit the new
    // sender text.
    adjustSize();
    PlaceAtCorner();
    show();
    raise();
    m_timer.start();  // restarted by every message
}

QString CChatPopup::SenderText() const {
    return m_sender->text();
}

void CChatPopup::PlaceAtCorner() {
    // The notice goes on the target window's screen if it has one, else the primary screen. With
    // no screen at all, it stays where it was.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (m_target != nullptr && m_target->screen() != nullptr)
        screen = m_target->screen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    // QRect's right() and bottom() are the last pixel inside, hence the +1. For example, right
    // 1919 and width 240 give x = 1668, so the notice ends at 1907 with 12 free pixels to the
    // edge.
    move(area.right() - width() - kMargin + 1, area.bottom() - height() - kMargin + 1);
}

void CChatPopup::mousePressEvent(QMouseEvent* event) {
    event->accept();
    m_timer.stop();
    hide();
    // The target is a QPointer, so a conversation window deleted meanwhile is null and skipped;
    // clicked is still emitted with it.
    if (m_target != nullptr) {
        m_target->show();
        m_target->raise();
        m_target->activateWindow();
    }
    emit clicked(m_target);
}

void CChatPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(palette().color(QPalette::ToolTipBase));
    // The rectangle is shrunk by one pixel on the right and bottom so the pen stays inside the
    // widget.
    p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 6, 6);
}

}  // namespace TrovGui
