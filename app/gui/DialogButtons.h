// The OK and Cancel row of the program's dialogs: the catalogue's labels, the buttons named
// "Ok" and "Cancel" (tests press them by these names), OK the default, and accepted and
// rejected wired to the dialog's accept and reject.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

#include "app/gui/GuiText.h"

namespace TrovGui {

inline constexpr uint32_t kTextOkButton = 10973;
inline constexpr uint32_t kTextCancelButton = 10974;

inline QDialogButtonBox* OkCancelButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(UiText(kTextOkButton), QDialogButtonBox::AcceptRole);
    ok->setObjectName("Ok");
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(UiText(kTextCancelButton), QDialogButtonBox::RejectRole);
    cancel->setObjectName("Cancel");
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace TrovGui
