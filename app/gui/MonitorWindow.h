// CMonitorWindow: the connection monitor's waiting and progress window. While the easy
// network's parent is missing, the monitor writes a text into it (waiting for the parent,
// taking over, joining again, reconnecting); text 0 closes it. Cancel asks the monitor to
// stop waiting, after which it asks its question again; while this device is being made the
// parent, Cancel is disabled, since that change cannot be stopped half-way. The window never
// waits on the monitor: the texts arrive as the bridge's queued signals.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace TrovGui {

class CSessionBridge;

class CMonitorWindow : public QDialog {
    Q_OBJECT
public:
    // cancel runs on the GUI thread when the user presses Cancel (the frame passes the
    // monitor's CancelWaiting).
    CMonitorWindow(CSessionBridge& bridge, std::function<void()> cancel, QWidget* parent = nullptr);

    // The text shown (catalogue number), 0 while closed.
    quint32 TextId() const { return m_textId; }
    // Shows textId, or closes the window for 0.
    void ShowText(quint32 textId);

protected:
    void reject() override;  // Escape and the close button act as Cancel

private:
    void Cancel();

    std::function<void()> m_cancel;
    quint32 m_textId = 0;
    QLabel* m_text = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

}  // namespace TrovGui
