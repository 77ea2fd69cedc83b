// CRuleEdit: a line edit that keeps only text following one of the Wi-Fi setup's character
// rules (a network name, a pass phrase): after every change a text that breaks the rule gives
// way to the last accepted text, with the caret at its end. CSsidEdit and CPasswordEdit are
// its two kinds.
#pragma once

#include <QLineEdit>
#include <QString>

#include "app/wifi/NetworkInputRules.h"

namespace TrovGui {

class CRuleEdit : public QLineEdit {
    Q_OBJECT
public:
    CRuleEdit(TrovApp::EditRule rule, QWidget* parent = nullptr);

private:
    void CheckText(const QString& text);

    TrovApp::EditRule m_rule;
    QString m_lastAccepted;
};

}  // namespace TrovGui
