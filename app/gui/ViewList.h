// CViewList: the list of a member view's entries, with drag and drop. A drag takes the data
// its owner makes for the selection; a drop goes onto the folder under the pointer (or the
// folder shown) and is offered to the owner, which says whether it can take it and runs it.
// A drop from this very list, or one with Shift held, moves; any other copies.
#pragma once

#include <QTreeView>

#include <functional>

namespace TrovGui {

class CViewList : public QTreeView {
    Q_OBJECT
public:
    explicit CViewList(QWidget* parent = nullptr);

    // The data of a drag of the selection (null: nothing to drag).
    std::function<QMimeData*()> makeDragData;
    // Whether data can be dropped into the folder named target ("" the folder shown).
    std::function<bool(const QMimeData*, const QString& target)> canDrop;
    // Runs the drop; move as described above.
    std::function<void(const QMimeData*, const QString& target, bool move)> drop;
    // Whether a name is being edited in place.
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }
    // The role of the name column that marks folders.
    int folderRole = Qt::UserRole + 1;

protected:
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The folder under pos ("" when none: the folder shown).
    QString TargetAt(const QPoint& pos) const;
    bool Offer(QDropEvent* event);
};

}  // namespace TrovGui
