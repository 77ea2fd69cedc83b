// The box-name edit and the helpers the box windows share.
#include "app/gui/BoxNameEdit.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "app/boxes/BoxNameRules.h"

namespace TrovGui {

CBoxNameEdit::CBoxNameEdit(QWidget* parent) : QLineEdit(parent) {
    setObjectName("name");
    setMaxLength(260);
    connect(this, &QLineEdit::textChanged, this, &CBoxNameEdit::CheckText);
}

void CBoxNameEdit::SetReservedNames(const QStringList& names) {
    m_reserved = names;
    CheckText(text());
}

bool CBoxNameEdit::IsReserved(const QString& name) const {
    const std::string trimmed = TrovApp::TrimBoxName(name.toStdString());
    for (const QString& reserved : m_reserved) {
        if (TrovApp::SameBoxName(trimmed, reserved.toStdString()))
            return true;
    }
    return false;
}

void CBoxNameEdit::CheckText(const QString& text) {
    if (!text.isEmpty() && IsReserved(text))
        clear();
}

void ShowBoxError(QWidget* parent, const QString& caption, const QString& text) {
    // On the heap: a parent closed while the box is up takes the box with it.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box->button(QMessageBox::Ok)->setObjectName("Ok");
    box->exec();
    delete box.data();
}

}  // namespace TrovGui
