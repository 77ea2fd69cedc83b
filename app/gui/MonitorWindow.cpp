// The connection monitor's waiting and progress window.
#include "app/gui/MonitorWindow.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"
#include "app/gui/SessionBridge.h"
#include "app/monitor/MonitorTexts.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextCaption = TrovApp::kTextMonitorCaption;

}  // namespace

// The window is modeless. The cancel callback is stored, and texts arrive only through the
// bridge's monitorProgress signal, connected at the end to ShowText.
CMonitorWindow::CMonitorWindow(CSessionBridge& bridge, std::function<void()> cancel,
                               QWidget* parent)
    : QDialog(parent), m_cancel(std::move(cancel)) {
    setObjectName("monitorWindow");
    setWindowTitle(UiText(kTextCaption));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    m_text = new QLabel;
    m_text->setObjectName("text");
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setMinimumWidth(340);
    row->addWidget(m_text, 1);
    layout->addLayout(row);
    auto* bar = new QProgressBar;
    // A range of 0 to 0 makes Qt show a moving busy bar instead of a percentage.
    bar->setRange(0, 0);  // busy: the monitor's steps give no percentage
    bar->setTextVisible(false);
    layout->addWidget(bar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    m_cancelButton = buttons->button(QDialogButtonBox::Cancel);
    m_cancelButton->setObjectName("cancel");
    connect(m_cancelButton, &QPushButton::clicked, this, &CMonitorWindow::Cancel);
    layout->addWidget(buttons);
    connect(&bridge, &CSessionBridge::monitorProgress, this, &CMonitorWindow::ShowText);
}

void CMonitorWindow::ShowText(quint32 textId) {
    // The id is stored before the 0 test, so TextId reports 0 once the window is hidden.
    m_textId = textId;
    if (textId == 0) {
        hide();
        return;
    }
    m_text->setText(UiText(textId));
    // Making this device the parent runs to its end; every other step may be left.
    m_cancelButton->setEnabled(textId != TrovApp::kTextTakingOver);
    // The window is shown and raised only when hidden, so repeated texts just change the label.
    if (!isVisible()) {
        show();
        raise();
    }
    if (m_cancelButton->isEnabled())
        m_cancelButton->setFocus();
}

// Escape and the title-bar close do not hide the window; they act only while Cancel is enabled.
// The window stays until the monitor sends 0.
void CMonitorWindow::reject() {
    if (m_cancelButton->isEnabled())
        Cancel();
}

void CMonitorWindow::Cancel() {
    // Disabling the button also stops repeated presses and Escape from calling m_cancel twice.
    // ShowText enables it again for any text but kTextTakingOver.
    m_cancelButton->setEnabled(false);  // until the monitor's next text
    if (m_cancel)
        m_cancel();
}

}  // namespace TrovGui
