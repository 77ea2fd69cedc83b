// CChatPopup: the small notice at the bottom-right corner of the screen (its available
// area, so beside the task bar) that a chat message arrived while its conversation window was
// not the active one: a line of text and the sender, each centred. It hides itself a while
// after the last message (5000 ms; every new message starts the time again); a click brings
// the conversation window to the front. It never takes the focus.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace TrovGui {

class CChatPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHideAfterMs = 5000;

    explicit CChatPopup(QWidget* parent = nullptr);

    // Shows the notice for a message from sender (plain text) whose conversation is target.
    void ShowMessage(const QString& sender, QWidget* target);
    // How long the notice stays (tests shorten it).
    void SetHideDelay(int ms) { m_timer.setInterval(ms); }
    QString SenderText() const;
    QWidget* Target() const { return m_target; }

signals:
    // The user clicked the notice; the conversation was brought to the front.
    void clicked(QWidget* target);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void PlaceAtCorner();

    QLabel* m_title = nullptr;
    QLabel* m_sender = nullptr;
    QTimer m_timer;
    QPointer<QWidget> m_target;
};

}  // namespace TrovGui
