// The pass-phrase edit: its filter and its mask.
#include "app/gui/PasswordEdit.h"

#include "app/wifi/NetworkInputRules.h"

namespace TrovGui {

CPasswordEdit::CPasswordEdit(QWidget* parent) : CRuleEdit(TrovApp::EditRule::PassPhrase, parent) {
    setObjectName("password");
    setMaxLength(TrovApp::kPassPhraseEditMaxLength);
    // The mask character is fixed, whatever the style would choose.
    setStyleSheet(QStringLiteral("lineedit-password-character: %1;").arg(kMask.unicode()));
    SetShown(false);
}

void CPasswordEdit::SetShown(bool shown) {
    setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
}

}  // namespace TrovGui
