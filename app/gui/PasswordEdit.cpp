// The pass-phrase edit: its filter and its mask.
#include "app/gui/PasswordEdit.h"

#include "app/wifi/NetworkInputRules.h"

namespace TrovGui {

CPasswordEdit::CPasswordEdit(QWidget* parent) : QLineEdit(parent) {
    setObjectName("password");
    setMaxLength(TrovApp::kPassPhraseEditMaxLength);
    // The mask character is fixed, whatever the style would choose.
    setStyleSheet(QStringLiteral("lineedit-password-character: %1;").arg(kMask.unicode()));
    SetShown(false);
    connect(this, &QLineEdit::textChanged, this, &CPasswordEdit::CheckText);
}

void CPasswordEdit::SetShown(bool shown) {
    setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
}

void CPasswordEdit::CheckText(const QString& text) {
    const std::string kept = TrovApp::FilterEditText(
        TrovApp::EditRule::PassPhrase, text.toStdString(), m_lastAccepted.toStdString());
    if (kept == text.toStdString()) {
        m_lastAccepted = text;
        return;
    }
    setText(QString::fromStdString(kept));  // comes back here with an accepted text
    end(false);
}

}  // namespace TrovGui
