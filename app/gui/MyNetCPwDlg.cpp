// The pass-phrase dialog: its layout and the check of its OK.
#include "app/gui/MyNetCPwDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/DialogButtons.h"
#include "app/gui/GuiText.h"
#include "app/gui/MyNetSetDlg.h"
#include "app/gui/PasswordEdit.h"
#include "app/wifi/NetworkInputRules.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextTitle = 10866;
constexpr uint32_t kTextShow = 10860;
constexpr uint32_t kTextPassPhraseHint = 10870;

}  // namespace

// The remembered pass phrase is preset and fully selected, so typing replaces it. The check box
// switches the masking through SetShown.
CMyNetCPwDlg::CMyNetCPwDlg(const QString& prompt, const QString& passPhrase, QWidget* parent)
    : QDialog(parent) {
    setObjectName("passPhrase");
    setWindowTitle(UiText(kTextTitle));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(prompt);
    label->setObjectName("prompt");
    // Plain text keeps a network name with markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);  // the network's name comes from outside
    label->setWordWrap(true);
    layout->addWidget(label);
    m_pass = new CPasswordEdit;
    m_pass->setText(passPhrase);
    m_pass->setToolTip(UiText(kTextPassPhraseHint));
    m_pass->selectAll();
    layout->addWidget(m_pass);
    m_show = new QCheckBox(UiText(kTextShow));
    m_show->setObjectName("show");
    layout->addWidget(m_show);
    connect(m_show, &QCheckBox::toggled, m_pass, &CPasswordEdit::SetShown);

    layout->addWidget(OkCancelButtons(this));
}

QString CMyNetCPwDlg::PassPhrase() const {
    return m_pass->text();
}

void CMyNetCPwDlg::accept() {
    // CheckPassPhrase returns 0 when the pass phrase is acceptable, otherwise a catalogue text id.
    // On a refusal the box is shown, focus returns to the field, and QDialog::accept is never
    // reached, so the dialog stays open.
    if (const uint32_t refusal = TrovApp::CheckPassPhrase(PassPhrase().toStdString())) {
        ShowWifiRefusal(this, refusal);
        m_pass->setFocus();
        return;
    }
    QDialog::accept();
}

}  // namespace TrovGui
