// The own-network dialog: its layout and the checks of its OK.
#include "app/gui/MyNetSetDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/DialogButtons.h"
#include "app/gui/GuiText.h"
#include "app/gui/PasswordEdit.h"
#include "app/gui/SsidEdit.h"
#include "app/wifi/NetworkInputRules.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextTitle = 10864;
constexpr uint32_t kTextStartUpIntro = 10865;
constexpr uint32_t kTextName = 10857;
constexpr uint32_t kTextPassPhrase = 10858;
constexpr uint32_t kTextShow = 10860;
constexpr uint32_t kTextNameHint = 10869;
constexpr uint32_t kTextPassPhraseHint = 10870;
constexpr uint32_t kTextOk = 10973;

}  // namespace

// The box is parented to the dialog. If the dialog is deleted during exec, the QPointer becomes
// null along with the box.
void ShowWifiRefusal(QWidget* dialog, uint32_t textId) {
    // On the heap: a dialog closed while the box is up takes the box with it.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Critical, dialog->windowTitle(),
                                                UiText(textId), QMessageBox::Ok, dialog);
    box->setObjectName("refusal");
    box->button(QMessageBox::Ok)->setObjectName("Ok");
    box->button(QMessageBox::Ok)->setText(UiText(kTextOk));
    box->exec();
    // Deleting a null pointer does nothing, so this holds also when the dialog already took the
    // box with it.
    delete box.data();
}

CMyNetSetDlg::CMyNetSetDlg(Form form, const QString& name, const QString& passPhrase,
                           QWidget* parent)
    : QDialog(parent) {
    // The form sets the object name, and only StartUp adds the intro label.
    setObjectName(form == Form::StartUp ? "myNetStartUp" : "myNetSet");
    setWindowTitle(UiText(kTextTitle));
    auto* layout = new QVBoxLayout(this);
    if (form == Form::StartUp) {
        auto* intro = new QLabel(UiText(kTextStartUpIntro));
        intro->setWordWrap(true);
        layout->addWidget(intro);
    }
    auto* fields = new QFormLayout;
    m_name = new CSsidEdit;
    m_name->setText(name);
    m_name->setToolTip(UiText(kTextNameHint));
    fields->addRow(UiText(kTextName), m_name);
    m_pass = new CPasswordEdit;
    m_pass->setText(passPhrase);
    m_pass->setToolTip(UiText(kTextPassPhraseHint));
    fields->addRow(UiText(kTextPassPhrase), m_pass);
    m_show = new QCheckBox(UiText(kTextShow));
    m_show->setObjectName("show");
    // The empty label puts the check box in the field column, under the pass phrase.
    fields->addRow(QString(), m_show);
    layout->addLayout(fields);
    connect(m_show, &QCheckBox::toggled, m_pass, &CPasswordEdit::SetShown);

    layout->addWidget(OkCancelButtons(this));
}

QString CMyNetSetDlg::Name() const {
    return m_name->text();
}

QString CMyNetSetDlg::PassPhrase() const {
    return m_pass->text();
}

// The name is checked before the pass phrase, and the first refusal stops the check with focus on
// that field. Only when both checks return 0 is the dialog accepted, so Name and PassPhrase after
// an accepted exec have passed both.
void CMyNetSetDlg::accept() {
    if (const uint32_t refusal = TrovApp::CheckOwnNetworkName(Name().toStdString())) {
        ShowWifiRefusal(this, refusal);
        m_name->setFocus();
        return;
    }
    if (const uint32_t refusal = TrovApp::CheckPassPhrase(PassPhrase().toStdString())) {
        ShowWifiRefusal(this, refusal);
        m_pass->setFocus();
        return;
    }
    QDialog::accept();
}

}  // namespace TrovGui
