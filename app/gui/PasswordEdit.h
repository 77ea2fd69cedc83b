// CPasswordEdit: the edit of a Wi-Fi pass phrase. At most 64 characters; after every change a
// text that breaks the pass phrase's character rule (letters, digits and '-') gives way to
// the last accepted text, with the caret at its end. The text is masked with U+25CF unless
// SetShown(true) (the dialogs' "show" box); copying from it is refused while it is masked.
#pragma once

#include "app/gui/RuleEdit.h"

namespace TrovGui {

class CPasswordEdit : public CRuleEdit {
    Q_OBJECT
public:
    static constexpr QChar kMask = QChar(0x25CF);

    explicit CPasswordEdit(QWidget* parent = nullptr);

    void SetShown(bool shown);
    bool IsShown() const { return echoMode() == QLineEdit::Normal; }
};

}  // namespace TrovGui
