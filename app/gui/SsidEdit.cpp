// The network-name edit and its filter.
#include "app/gui/SsidEdit.h"

#include "app/wifi/NetworkInputRules.h"

namespace TrovGui {

CSsidEdit::CSsidEdit(QWidget* parent) : CRuleEdit(TrovApp::EditRule::Name, parent) {
    setObjectName("ssid");
    setMaxLength(TrovApp::kNetworkNameEditMaxLength);
}

}  // namespace TrovGui
