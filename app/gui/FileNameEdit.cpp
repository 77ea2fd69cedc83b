// The member views' name editor.
#include "app/gui/FileNameEdit.h"

#include <QRegularExpression>
#include <QToolTip>

#include <algorithm>

#include "app/gui/GuiText.h"

namespace TrovGui {

namespace {
constexpr uint32_t kTextRefused = 10093;  // the characters follow, separated by spaces
}  // namespace

const QString& CFileNameEdit::RefusedCharacters() {
    static const QString chars = QStringLiteral("\\/:*?\"<>|");
    return chars;
}

QString CFileNameEdit::RefusedText() {
    QStringList chars;
    for (QChar c : RefusedCharacters())
        chars << QString(c);
    return UiText(kTextRefused) + " " + chars.join(' ');
}

CFileNameEdit::CFileNameEdit(QWidget* parent) : QLineEdit(parent) {
    setObjectName("nameEditor");
    connect(this, &QLineEdit::textEdited, this, &CFileNameEdit::Filter);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!t.contains(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|]"))))
            m_previous = t;
    });
}

void CFileNameEdit::Filter(const QString& typed) {
    QString kept = typed;
    for (QChar c : RefusedCharacters())
        kept.remove(c);
    if (kept == typed) {
        m_previous = typed;
        return;
    }
    // One character more than before, and that one refused: it was typed. More at once is a
    // paste, which loses them silently.
    const bool typedOne = typed.size() == m_previous.size() + 1 && kept == m_previous;
    const int cursor = std::max(0, cursorPosition() - static_cast<int>(typed.size() - kept.size()));
    setText(kept);
    setCursorPosition(std::min(cursor, static_cast<int>(kept.size())));
    m_previous = kept;
    if (typedOne) {
        QToolTip::showText(mapToGlobal(QPoint(0, height())), RefusedText(), this);
        emit refused();
    }
}

CFileNameDelegate::CFileNameDelegate(std::function<int(const QModelIndex&)> room, QObject* parent)
    : QStyledItemDelegate(parent), m_room(std::move(room)) {}

QWidget* CFileNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex& index) const {
    auto* edit = new CFileNameEdit(parent);
    edit->setFrame(false);
    // Never shorter than the name already is: the editor must not cut it.
    if (m_room)
        edit->setMaxLength(
            std::max({1, m_room(index), static_cast<int>(index.data().toString().size())}));
    return edit;
}

}  // namespace TrovGui
