// The rule-keeping line edit: the filter applied after every change.
#include "app/gui/RuleEdit.h"

namespace TrovGui {

CRuleEdit::CRuleEdit(TrovApp::EditRule rule, QWidget* parent) : QLineEdit(parent), m_rule(rule) {
    connect(this, &QLineEdit::textChanged, this, &CRuleEdit::CheckText);
}

void CRuleEdit::CheckText(const QString& text) {
    const std::string kept =
        TrovApp::FilterEditText(m_rule, text.toStdString(), m_lastAccepted.toStdString());
    if (kept == text.toStdString()) {
        m_lastAccepted = text;
        return;
    }
    setText(QString::fromStdString(kept));  // comes back here with an accepted text
    end(false);
}

}  // namespace TrovGui
