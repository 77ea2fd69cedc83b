// CTabOrderDialog: puts a list of entries (the tabs of the member views) into the order the
// user wants: the selected entry moves up or down one place per click; OK keeps the order.
#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

namespace TrovGui {

class CTabOrderDialog : public QDialog {
    Q_OBJECT
public:
    CTabOrderDialog(const QStringList& entries, QWidget* parent = nullptr);

    // The entries in their order as it now stands.
    QStringList Order() const;
    QListWidget* List() const { return m_list; }

    // Moves the selected entry one place up or down (nothing at either end).
    void MoveUp() { Move(-1); }
    void MoveDown() { Move(1); }

private:
    void Move(int step);
    void UpdateButtons();

    QListWidget* m_list = nullptr;
    QPushButton* m_up = nullptr;
    QPushButton* m_down = nullptr;
};

}  // namespace TrovGui
