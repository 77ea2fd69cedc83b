// The member view's list with drag and drop.
#include "app/gui/ViewList.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "app/gui/ItemsMimeData.h"

namespace TrovGui {

CViewList::CViewList(QWidget* parent) : QTreeView(parent) {
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // DragDrop lets the list both start drags and take drops; whether a given drop is taken is
    // left to canDrop.
    setDragDropMode(QAbstractItemView::DragDrop);
}

QString CViewList::TargetAt(const QPoint& pos) const {
    const QModelIndex at = indexAt(pos);
    if (!at.isValid())
        return QString();
    // The pointer may be over any column, so the row's name column is read; only a row marked as a
    // folder there names a target, any other row counts as the folder shown.
    const QModelIndex name = at.sibling(at.row(), 0);
    return model()->data(name, folderRole).toBool() ? model()->data(name).toString() : QString();
}

// The proposed actions are not used; the drag always offers copy and move, with copy as the
// default.
void CViewList::startDrag(Qt::DropActions) {
    if (!makeDragData)
        return;
    QMimeData* data = makeDragData();
    if (data == nullptr)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // Over another program: another member's items start coming now, not at the drop.
    connect(drag, &QDrag::targetChanged, data, [data](QObject* target) {
        if (target == nullptr)
            (void)data->data(QStringLiteral("text/uri-list"));
    });
    const QModelIndexList rows = selectionModel()->selectedRows(0);
    if (!rows.isEmpty()) {
        // The drag shows the icon of the first selected row at 32 by 32.
        const QIcon icon = model()->data(rows.first(), Qt::DecorationRole).value<QIcon>();
        drag->setPixmap(icon.pixmap(32, 32));
    }
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

bool CViewList::Offer(QDropEvent* event) {
    const QString target = TargetAt(event->position().toPoint());
    if (!canDrop || !canDrop(event->mimeData(), target)) {
        event->ignore();
        return false;
    }
    // Offer serves both moving and dropping, so the same test decides the pointer's feedback and
    // the action the drop reports.
    const bool move = event->source() == this || (event->modifiers() & Qt::ShiftModifier) != 0;
    event->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
    return true;
}

void CViewList::dragEnterEvent(QDragEnterEvent* event) {
    // Entered once for the whole list; the target folder is decided while moving.
    if (canDrop && (event->mimeData()->hasUrls() ||
                    event->mimeData()->hasFormat(QLatin1String(CItemsMimeData::kMime))))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CViewList::dragMoveEvent(QDragMoveEvent* event) {
    Offer(event);
}

void CViewList::dropEvent(QDropEvent* event) {
    // The drop checks again under the final pointer position, since canDrop may refuse the folder
    // the drag ends on.
    if (!Offer(event))
        return;
    const QString target = TargetAt(event->position().toPoint());
    // The action set by Offer decides move or copy, so the rule of this list or Shift also holds
    // at the drop.
    const bool move = event->dropAction() == Qt::MoveAction;
    if (drop)
        drop(event->mimeData(), target, move);
}

}  // namespace TrovGui
