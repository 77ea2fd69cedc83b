// The in-place name editor of the member views. The nine characters a name may not contain
// (\ / : * ? " < > |) are refused as they are typed: the character is dropped and a balloon
// names them; pasted text loses them silently. The name is limited so that the item's path on
// the member (its drive root, the folder, a separator and the name) stays within 247
// characters (UTF-16 code units, as every limit of this system counts them).
#pragma once

#include <QLineEdit>
#include <QStyledItemDelegate>

#include <functional>

namespace TrovGui {

class CFileNameEdit : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kMaxPath = 247;
    // The refused characters in the order they are named.
    static const QString& RefusedCharacters();
    // The balloon's text: 10093 and the characters separated by spaces.
    static QString RefusedText();

    explicit CFileNameEdit(QWidget* parent = nullptr);
    // The text as the last edit left it, once the refused characters were taken out.
    void Filter(const QString& typed);

signals:
    // A typed character was refused (the balloon shows).
    void refused();

private:
    QString m_previous;
};

// Puts a CFileNameEdit into a list's name column; room(index) tells how many characters the
// member's path leaves for that item's name.
class CFileNameDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    CFileNameDelegate(std::function<int(const QModelIndex&)> room, QObject* parent = nullptr);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

private:
    std::function<int(const QModelIndex&)> m_room;
};

}  // namespace TrovGui
