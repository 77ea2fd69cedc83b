// The network-name edit and its filter.
#include "app/gui/SsidEdit.h"

#include "app/wifi/NetworkInputRules.h"

namespace TrovGui {

CSsidEdit::CSsidEdit(QWidget* parent) : QLineEdit(parent) {
    setObjectName("ssid");
    setMaxLength(TrovApp::kNetworkNameEditMaxLength);
    connect(this, &QLineEdit::textChanged, this, &CSsidEdit::CheckText);
}

void CSsidEdit::CheckText(const QString& text) {
    const std::string kept = TrovApp::FilterEditText(TrovApp::EditRule::Name, text.toStdString(),
                                                     m_lastAccepted.toStdString());
    if (kept == text.toStdString()) {
        m_lastAccepted = text;
        return;
    }
    setText(QString::fromStdString(kept));  // comes back here with an accepted text
    end(false);
}

}  // namespace TrovGui
