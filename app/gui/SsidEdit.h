// CSsidEdit: the edit in which the user types a network name (the Wi-Fi setup's own-network
// form). At most 26 characters; after every change a text that breaks the name's character
// rule (letters, digits, '-' and '_') gives way to the last accepted text, with the caret at
// its end.
#pragma once

#include "app/gui/RuleEdit.h"

namespace TrovGui {

class CSsidEdit : public CRuleEdit {
    Q_OBJECT
public:
    explicit CSsidEdit(QWidget* parent = nullptr);
};

}  // namespace TrovGui
