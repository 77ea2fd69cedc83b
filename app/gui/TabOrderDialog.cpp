// The reorder dialog: a list with up and down buttons.
#include "app/gui/TabOrderDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"

namespace TrovGui {

namespace {
constexpr uint32_t kTextCaption = 10989;
constexpr uint32_t kTextUp = 10987;
constexpr uint32_t kTextDown = 10988;
}  // namespace

CTabOrderDialog::CTabOrderDialog(const QStringList& entries, QWidget* parent) : QDialog(parent) {
    setObjectName("tabOrderDialog");
    setWindowTitle(UiText(kTextCaption));
    m_list = new QListWidget;
    m_list->setObjectName("entries");
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->addItems(entries);
    // Each item shows its full text as a tooltip, because a long entry is elided at the right in
    // the list.
    for (int row = 0; row < m_list->count(); ++row)
        m_list->item(row)->setToolTip(entries[row]);
    // Selecting the first entry makes Up and Down usable at once; an empty list has no current
    // row, and both buttons stay off.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    m_up = new QPushButton(UiText(kTextUp));
    m_up->setObjectName("up");
    m_down = new QPushButton(UiText(kTextDown));
    m_down->setObjectName("down");
    auto* side = new QVBoxLayout;
    side->addWidget(m_up);
    side->addWidget(m_down);
    side->addStretch(1);
    auto* body = new QHBoxLayout;
    body->addWidget(m_list, 1);
    body->addLayout(side);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("Ok");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
    resize(360, 320);
    connect(m_up, &QPushButton::clicked, this, &CTabOrderDialog::MoveUp);
    connect(m_down, &QPushButton::clicked, this, &CTabOrderDialog::MoveDown);
    connect(m_list, &QListWidget::currentRowChanged, this, &CTabOrderDialog::UpdateButtons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // This sets the buttons for the starting row: with row 0 current, Up is off.
    UpdateButtons();
}

// The texts are read top to bottom, so after moving the third of A, B, C up once this returns A,
// C, B.
QStringList CTabOrderDialog::Order() const {
    QStringList order;
    for (int row = 0; row < m_list->count(); ++row)
        order << m_list->item(row)->text();
    return order;
}

void CTabOrderDialog::Move(int step) {
    const int row = m_list->currentRow();
    const int to = row + step;
    // A move with no current row, or one that would leave the list, does nothing: Up on row 0
    // would go to -1, so the call returns early.
    if (row < 0 || to < 0 || to >= m_list->count())
        return;
    // The item is taken out and put back at its new row, which keeps the same item object. It is
    // then made current again so the selection follows it, and repeated clicks keep moving it.
    QListWidgetItem* item = m_list->takeItem(row);
    m_list->insertItem(to, item);
    m_list->setCurrentRow(to);
    // The buttons are set again for the new row, e.g. moving row 1 up to row 0 turns Up off.
    UpdateButtons();
}

void CTabOrderDialog::UpdateButtons() {
    const int row = m_list->currentRow();
    m_up->setEnabled(row > 0);
    // Down needs a row below the current one: with three entries it is off on row 2, and with no
    // current row (-1) it is off too.
    m_down->setEnabled(row >= 0 && row + 1 < m_list->count());
}

}  // namespace TrovGui
