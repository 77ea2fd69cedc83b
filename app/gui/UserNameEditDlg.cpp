// The user-name editor: its layout and the check of its OK.
#include "app/gui/UserNameEditDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/DialogButtons.h"
#include "app/gui/GuiText.h"
#include "util/misc/Misc.h"

namespace TrovGui {

namespace {

constexpr uint32_t kTextTitle = 10977;
constexpr uint32_t kTextPrompt = 10975;
constexpr uint32_t kTextOk = 10973;
constexpr uint32_t kTextCaption = 10075;
constexpr uint32_t kTextBadName = 10084;

}  // namespace

CUserNameEditDlg::CUserNameEditDlg(const QString& name, QWidget* parent)
    : QDialog(parent), m_name(name) {
    setWindowTitle(UiText(kTextTitle));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(UiText(kTextPrompt)));
    m_edit = new QLineEdit(name);
    m_edit->setObjectName("nameEdit");
    // All of the old name is selected, so typing replaces it.
    m_edit->selectAll();
    layout->addWidget(m_edit);
    layout->addWidget(OkCancelButtons(this));
}

bool CUserNameEditDlg::CheckName(const QString& text, QString& name) {
    name = text.trimmed();
    // toStdString gives UTF-8, so the limit counts bytes, not characters: a name of 40 ASCII
    // letters passes, while one whose UTF-8 form runs past 40 bytes is refused even if it has
    // fewer characters. A text of only spaces trims to empty and fails.
    const uint64_t bytes = TrovUtil::CMisc::GetByteCount(name.toStdString());
    return bytes > 0 && bytes <= static_cast<uint64_t>(kMaxNameBytes);
}

void CUserNameEditDlg::accept() {
    QString name;
    if (!CheckName(m_edit->text(), name)) {
        // The message box is modal and local to this call; the editor is still open when it
        // closes.
        QMessageBox box(QMessageBox::Critical, UiText(kTextCaption), UiText(kTextBadName),
                        QMessageBox::Ok, this);
        box.button(QMessageBox::Ok)->setObjectName("Ok");
        box.button(QMessageBox::Ok)->setText(UiText(kTextOk));
        box.exec();
        // Focus returns to the edit with its text selected so the user can retype; the early
        // return skips QDialog::accept, which keeps the dialog open and m_name unchanged.
        m_edit->setFocus();
        m_edit->selectAll();
        return;
    }
    m_name = name;
    QDialog::accept();
}

}  // namespace TrovGui
