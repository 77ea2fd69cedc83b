// The boxes bar: the list of this PC's boxes, its commands and their dialogs.
#include "app/gui/BoxesBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "app/gui/BoxNameEdit.h"
#include "app/gui/BoxNewDialog.h"
#include "app/gui/BoxRenameDialog.h"
#include "app/gui/BoxSelectDialog.h"
#include "app/gui/GuiText.h"
#include "app/gui/SessionBridge.h"
#include "util/log/Logger.h"

namespace TrovGui {

namespace {

// Item roles: the box name, whether the item is the receive box, and the box's open flag. The
// receive item's name role holds its display text.
constexpr int kNameRole = Qt::UserRole;
constexpr int kReceiveRole = Qt::UserRole + 1;
constexpr int kOpenRole = Qt::UserRole + 2;

// Text ids for UiText. kTextNewBoxCaption is also matched against result.captionId in
// OperationDone.
constexpr uint32_t kTextProgram = 10031;
constexpr uint32_t kTextNewBoxCaption = 10151;
constexpr uint32_t kTextNewBoxMenu = 32983;
constexpr uint32_t kTextBoxOpen = 10141;
constexpr uint32_t kTextBoxClosed = 10142;
constexpr uint32_t kTextOpenClose = 10213;
constexpr uint32_t kTextDeleteCaption = 10159;
constexpr uint32_t kTextReceiveBox = 10811;
constexpr uint32_t kTextRename = 10980;
constexpr uint32_t kTextConfirmDelete = 10981;
constexpr uint32_t kTextOpenBox = 10984;
constexpr uint32_t kTextCloseBox = 10985;
constexpr uint32_t kTextDeleteBox = 10986;
constexpr uint32_t kTextRefresh = 33018;

}  // namespace

CBoxesBar::CBoxesBar(TrovApp::CSession& session, CSessionBridge* bridge, QWidget* parent)
    : QWidget(parent), m_session(session) {
    setObjectName("boxesBar");
    m_list = new QListWidget;
    m_list->setObjectName("boxes");
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setTextElideMode(Qt::ElideRight);  // long names end in "..."
    m_list->setUniformItemSizes(true);
    // Dragging is the bar's own (a box's name moves within the list), not the view's.
    m_list->setDragDropMode(QAbstractItemView::NoDragDrop);
    // The viewport takes drops and is filtered by this bar, so eventFilter sees every press, move
    // and drop before the view does.
    m_list->viewport()->setAcceptDrops(true);
    m_list->viewport()->installEventFilter(this);

    auto* tools = new QToolBar;
    tools->setObjectName("boxTools");
    tools->setIconSize(QSize(16, 16));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(tools);
    layout->addWidget(m_list, 1);

    BuildActions();
    // Only four actions go on the toolbar; rename and refresh are reached through the context menu
    // and their shortcuts.
    for (QAction* a : {m_newAction, m_openAction, m_deleteAction, m_selectAction})
        tools->addAction(a);

    connect(m_list, &QListWidget::itemActivated, this, &CBoxesBar::Activate);
    connect(m_list, &QListWidget::currentItemChanged, this, &CBoxesBar::UpdateActions);
    // Without a bridge, the list changes only through the bar's own refreshes after its commands.
    if (bridge != nullptr) {
        connect(bridge, &CSessionBridge::boxesChanged, this, [this] { Refresh(); });
        connect(bridge, &CSessionBridge::boxRemoved, this, [this](const QString&) { Refresh(); });
    }
    // UpdateActions runs first, on an empty m_boxes, so every command starts disabled until the
    // first listing arrives.
    UpdateActions();
    Refresh();
}

void CBoxesBar::BuildActions() {
    // With ActionsContextMenu, every action added to m_list shows in its right-click menu in the
    // order added, with the separator before refresh.
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto add = [this](const QString& text, const char* name, QStyle::StandardPixmap icon,
                      QKeySequence key, std::function<void()> fn) {
        auto* a = new QAction(style()->standardIcon(icon), text, this);
        a->setObjectName(name);
        a->setToolTip(text);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            // The shortcut context is tied to m_list, the widget each action is added to, so F2,
            // Delete and Ctrl+B fire only while focus is in the list.
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        connect(a, &QAction::triggered, this, std::move(fn));
        m_list->addAction(a);
        return a;
    };
    m_newAction = add(UiText(kTextNewBoxMenu), "newBox", QStyle::SP_FileDialogNewFolder,
                      QKeySequence(Qt::CTRL | Qt::Key_B), [this] { ShowNewBoxDialog(); });
    m_renameAction = add(UiText(kTextRename), "renameBox", QStyle::SP_FileDialogDetailedView,
                         QKeySequence(Qt::Key_F2), [this] {
                             // With no current item, or the receive box current, CurrentBox is
                             // empty and F2 does nothing.
                             const QString box = CurrentBox();
                             if (!box.isEmpty())
                                 ShowRenameDialog(box);
                         });
    // A single action both opens and closes. UpdateActions sets its text and icon from the current
    // box's state, so it always offers the opposite state.
    m_openAction = add(UiText(kTextOpenBox), "toggleOpen", QStyle::SP_DirOpenIcon, {}, [this] {
        const QString box = CurrentBox();
        if (!box.isEmpty())
            SetBoxOpen(box, !IsOpen(box));
    });
    m_selectAction = add(UiText(kTextOpenClose) + "...", "selectBoxes",
                         QStyle::SP_FileDialogListView, {}, [this] { ShowSelectDialog(); });
    m_deleteAction = add(UiText(kTextDeleteBox), "deleteBox", QStyle::SP_TrashIcon,
                         QKeySequence::Delete, [this] {
                             const QString box = CurrentBox();
                             if (!box.isEmpty())
                                 DeleteBox(box, true);
                         });
    // The separator is added only to the list, so it shows in the context menu but not on the
    // toolbar.
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    m_list->addAction(separator);
    add(UiText(kTextRefresh), "refreshBoxes", QStyle::SP_BrowserReload, {}, [this] { Refresh(); });
}

QString CBoxesBar::CurrentBox() const {
    const QListWidgetItem* item = m_list->currentItem();
    // The receive box and an empty selection both give an empty name, which every command treats
    // as "no box".
    if (item == nullptr || item->data(kReceiveRole).toBool())
        return QString();
    return item->data(kNameRole).toString();
}

void CBoxesBar::UpdateActions() {
    const QString box = CurrentBox();
    const bool isBox = !box.isEmpty();
    m_renameAction->setEnabled(isBox);
    m_deleteAction->setEnabled(isBox);
    m_openAction->setEnabled(isBox);
    // The open state comes from m_boxes, the last listing shown, not from the item's role.
    const bool open = isBox && IsOpen(box);
    m_openAction->setText(UiText(open ? kTextCloseBox : kTextOpenBox));
    m_openAction->setToolTip(m_openAction->text());
    m_openAction->setIcon(
        style()->standardIcon(open ? QStyle::SP_DirClosedIcon : QStyle::SP_DirOpenIcon));
    // The select dialog needs at least one listed box; the receive box does not count.
    m_selectAction->setEnabled(!m_boxes.empty());
}

QStringList CBoxesBar::Names() const {
    QStringList names;
    for (const TrovApp::BoxEntry& box : m_boxes)
        names << QString::fromStdString(box.name);
    return names;
}

// The name must match a listed box exactly; a name not in the last listing counts as closed.
bool CBoxesBar::IsOpen(const QString& name) const {
    const std::string n = name.toStdString();
    return std::any_of(m_boxes.begin(), m_boxes.end(),
                       [&](const TrovApp::BoxEntry& b) { return b.name == n && b.open; });
}

void CBoxesBar::Activate(QListWidgetItem* item) {
    if (item == nullptr)
        return;
    if (item->data(kReceiveRole).toBool())
        emit receiveBoxActivated();
    else
        emit boxActivated(item->data(kNameRole).toString());
}

// The receive box is marked by a flag because its name is only display text. Marking it clears any
// box mark, and marking a box clears the flag.
void CBoxesBar::MarkPlace(const QString& box, bool receive) {
    m_markedBox = receive ? QString() : box;
    m_bMarkReceive = receive;
    ApplyMark();
}

void CBoxesBar::ApplyMark() {
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        const bool receive = item->data(kReceiveRole).toBool();
        // Example: with m_markedBox "A", only the item whose name role is exactly "A" turns bold.
        // An empty mark leaves every box item plain.
        const bool marked =
            receive ? m_bMarkReceive
                    : !m_markedBox.isEmpty() && item->data(kNameRole).toString() == m_markedBox;
        QFont font = item->font();
        font.setBold(marked);
        item->setFont(font);
    }
}

// The name is read back from the bold fonts ApplyMark drew. A marked receive box returns its
// display text.
QString CBoxesBar::MarkedName() const {
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->font().bold())
            return m_list->item(i)->data(kNameRole).toString();
    }
    return QString();
}

void CBoxesBar::Refresh() {
    Refresh(nullptr);
}

// Callbacks queue until the next listing that is actually shown. Refresh(f) followed by Refresh()
// drops the first listing, and f runs after the second.
void CBoxesBar::Refresh(std::function<void()> then) {
    if (then)
        m_afterRefresh.push_back(std::move(then));
    // Each call numbers its request, so a listing that arrives late can tell it has been
    // overtaken.
    const uint64_t request = ++m_nRequest;
    TrovApp::CSession* session = &m_session;
    const bool posted = PostBoxWork<Listing, CBoxesBar>(
        m_session, "list boxes",
        [session] {
            Listing l;
            l.boxes = session->Boxes().List();
            l.reserved = session->Boxes().ReservedNames();
            const std::string recv = session->Global().strRecvPath.Value();
            std::error_code ec;
            // The error_code overload turns a missing or unreadable path into false instead of an
            // exception; an empty path is never checked.
            l.receive = !recv.empty() && std::filesystem::is_directory(recv, ec);
            return l;
        },
        this,
        [request](CBoxesBar* self, const Listing& l) {
            // A stale listing is dropped and its queued callbacks stay for the current one.
            if (request == self->m_nRequest)  // a newer listing is on its way
                self->Show(l);
        });
    if (!posted)
        TROV_LOG_ERROR("boxes not listed: the session's worker has stopped");
}

void CBoxesBar::Show(const Listing& listing) {
    // The selection to restore: a name set by create, rename, move or the new-box dialog wins;
    // otherwise it is the current item's name.
    QString keep = m_selectAfterRefresh;
    if (keep.isEmpty() && m_list->currentItem() != nullptr)
        keep = m_list->currentItem()->data(kNameRole).toString();
    // The receive box is selected again only if it was current and no box name was asked for.
    const bool keepReceive = m_selectAfterRefresh.isEmpty() && m_list->currentItem() != nullptr &&
                             m_list->currentItem()->data(kReceiveRole).toBool();

    m_boxes = listing.boxes;
    m_reserved.clear();
    for (const std::string& r : listing.reserved)
        m_reserved << QString::fromStdString(r);
    m_bReceiveShown = listing.receive;

    {
        // Signals are blocked so clearing and refilling does not call UpdateActions for every
        // item; it runs once after the block ends.
        const QSignalBlocker block(m_list);
        m_list->clear();
        QListWidgetItem* current = nullptr;
        if (listing.receive) {
            const QString name = UiText(kTextReceiveBox);
            auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_DirHomeIcon), name);
            item->setData(kNameRole, name);
            item->setData(kReceiveRole, true);
            item->setToolTip(name);
            m_list->addItem(item);
            if (keepReceive)
                current = item;
        }
        for (const TrovApp::BoxEntry& box : listing.boxes) {
            const QString name = QString::fromStdString(box.name);
            auto* item = new QListWidgetItem(
                style()->standardIcon(box.open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon),
                name);
            item->setData(kNameRole, name);
            item->setData(kReceiveRole, false);
            item->setData(kOpenRole, box.open);
            item->setToolTip(name + "\n" + UiText(box.open ? kTextBoxOpen : kTextBoxClosed));
            m_list->addItem(item);
            if (!keepReceive && name == keep)
                current = item;
        }
        // If no item matches, the list is left with no current item and the commands disable.
        if (current != nullptr) {
            m_list->setCurrentItem(current);
            m_list->scrollToItem(current);
        }
    }
    // The requested name is used once, so a later plain refresh keeps whatever the user has
    // selected.
    m_selectAfterRefresh.clear();
    ApplyMark();
    UpdateActions();

    // A slot of boxesRefreshed or a callback may destroy the bar; the guard stops the loop before
    // the next callback touches it.
    QPointer<CBoxesBar> self(this);
    emit boxesRefreshed();
    std::vector<std::function<void()>> after;
    // Swapped out first, so a callback that calls Refresh(then) queues for the next listing
    // instead of into this loop.
    after.swap(m_afterRefresh);
    for (auto& fn : after) {
        if (!self)
            return;
        fn();
    }
}

void CBoxesBar::RunOperation(const std::string& what, uint32_t captionId,
                             std::function<TrovApp::BoxResult()> work) {
    // The result comes back to OperationDone on the GUI thread, and only while the bar still
    // exists.
    const bool posted = PostBoxWork<TrovApp::BoxResult, CBoxesBar>(
        m_session, what, std::move(work), this,
        [captionId](CBoxesBar* self, const TrovApp::BoxResult& r) {
            self->OperationDone(captionId, r);
        });
    // Without a post, operationEnded fires at once with an empty text and no refresh.
    if (!posted) {
        TROV_LOG_ERROR("%s: the session's worker has stopped", what.c_str());
        emit operationEnded(false, QString());
    }
}

void CBoxesBar::OperationDone(uint32_t captionId, const TrovApp::BoxResult& result) {
    const QString text = QString::fromStdString(result.text);
    if (!result.Ok()) {
        // A refused name keeps its own caption (the new-box caption for a create).
        const uint32_t caption =
            result.captionId == kTextNewBoxCaption ? kTextNewBoxCaption : captionId;
        // The message box runs its own event loop, and the bar may be destroyed before the user
        // closes it.
        QPointer<CBoxesBar> self(this);
        ShowBoxError(this, UiText(caption), text);
        if (!self)
            return;
    }
    // operationEnded waits for the refreshed list, so listeners see the boxes as they now are.
    EndAfterRefresh(result.Ok(), result.Ok() ? QString() : text);
}

void CBoxesBar::EndAfterRefresh(bool ok, const QString& error) {
    Refresh([this, ok, error] { emit operationEnded(ok, error); });
}

void CBoxesBar::CreateBox(const QString& name, bool open) {
    // Set before posting, so the refresh after the create selects the new box by its trimmed name.
    m_selectAfterRefresh = QString::fromStdString(TrovApp::TrimBoxName(name.toStdString()));
    TrovApp::CSession* session = &m_session;
    RunOperation("create box", kTextNewBoxCaption, [session, n = name.toStdString(), open] {
        return session->Boxes().Create(n, open);
    });
}

void CBoxesBar::RenameBox(const QString& oldName, const QString& newName) {
    m_selectAfterRefresh = QString::fromStdString(TrovApp::TrimBoxName(newName.toStdString()));
    TrovApp::CSession* session = &m_session;
    RunOperation("rename box", kTextRename,
                 [session, from = oldName.toStdString(), to = newName.toStdString()] {
                     return session->Boxes().Rename(from, to);
                 });
}

// No selection is requested; the refresh keeps the current item by name, with its new icon and
// tooltip.
void CBoxesBar::SetBoxOpen(const QString& name, bool open) {
    TrovApp::CSession* session = &m_session;
    RunOperation("open or close box", kTextOpenClose, [session, n = name.toStdString(), open] {
        return session->Boxes().SetOpen(n, open);
    });
}

// Example: names A, B, C with MoveBox(A, 2). Removing A gives B, C, the index is clamped to 0..2,
// and A is inserted at 2 to give B, C, A.
void CBoxesBar::MoveBox(const QString& name, int newIndex) {
    QStringList names = Names();
    const int from = names.indexOf(name);
    if (from < 0) {
        // A name not in the last listing still ends through a refresh, as a failure with no text.
        EndAfterRefresh(false, QString());
        return;
    }
    names.removeAt(from);
    const int to = std::clamp(newIndex, 0, static_cast<int>(names.size()));
    names.insert(to, name);
    // Putting the box back where it was sends nothing to the worker, but still ends through a
    // refresh as success.
    if (to == from) {
        EndAfterRefresh(true, QString());
        return;
    }
    std::vector<std::string> order;
    for (const QString& n : names)
        order.push_back(n.toStdString());
    m_selectAfterRefresh = name;
    TrovApp::CSession* session = &m_session;
    // A failed reorder is reported under the program's caption.
    RunOperation("reorder boxes", kTextProgram,
                 [session, order = std::move(order)] { return session->Boxes().Reorder(order); });
}

void CBoxesBar::DeleteBox(const QString& name, bool confirm) {
    if (confirm) {
        QString text = UiText(kTextConfirmDelete);
        // Every "%s" in the confirmation text is replaced by the box name.
        text.replace("%s", name);
        QPointer<CBoxesBar> self(this);
        QPointer<QMessageBox> box =
            new QMessageBox(QMessageBox::Warning, UiText(kTextDeleteCaption), text,
                            QMessageBox::Yes | QMessageBox::No, this);
        box->button(QMessageBox::Yes)->setObjectName("Yes");
        box->button(QMessageBox::No)->setObjectName("No");
        // No is the default button, so Enter alone never deletes a box.
        box->setDefaultButton(QMessageBox::No);
        const int answer = box->exec();
        delete box.data();
        // Declining, or the bar being destroyed during the question, ends here without
        // operationEnded.
        if (!self || answer != QMessageBox::Yes)
            return;
    }
    TrovApp::CSession* session = &m_session;
    RunOperation("delete box", kTextDeleteCaption,
                 [session, n = name.toStdString()] { return session->Boxes().Delete(n); });
}

void CBoxesBar::ShowNewBoxDialog() {
    // The dialog gets the reserved names from the last listing. The QPointer lets the delete after
    // exec skip a dialog that was already destroyed with this bar.
    QPointer<CBoxNewDialog> dialog = new CBoxNewDialog(m_session, m_reserved, this);
    connect(dialog, &CBoxNewDialog::createEnded, this, [this, dialog](bool ok, const QString& e) {
        // The dialog tells its errors itself; a box made (opened or not) shows in the list.
        if (dialog && !dialog->CreatedName().isEmpty()) {
            m_selectAfterRefresh = dialog->CreatedName();
            EndAfterRefresh(ok, e);
        }
    });
    dialog->exec();
    delete dialog.data();
}

void CBoxesBar::ShowRenameDialog(const QString& name) {
    QPointer<CBoxRenameDialog> dialog = new CBoxRenameDialog(m_session, name, m_reserved, this);
    // Only a successful rename refreshes here; failures are told by the dialog, which stays open.
    connect(dialog, &CBoxRenameDialog::renameEnded, this, [this, dialog](bool ok, const QString&) {
        if (ok && dialog) {
            m_selectAfterRefresh = dialog->NewName();
            EndAfterRefresh(true, QString());
        }
    });
    dialog->exec();
    delete dialog.data();
}

void CBoxesBar::ShowSelectDialog() {
    QPointer<CBoxSelectDialog> dialog = new CBoxSelectDialog(m_session, m_boxes, this);
    // Every apply refreshes, failures included, because some of the states may have been set.
    connect(dialog, &CBoxSelectDialog::applyEnded, this,
            [this](bool ok, const QString& e) { EndAfterRefresh(ok, e); });
    dialog->exec();
    delete dialog.data();
}

// Example: receive box shown, rows R, A, B, with the drop below B's centre. The row becomes 3, the
// offset is 1, and the index is 2, after A and B.
int CBoxesBar::DropIndex(const QPoint& pos) const {
    const int offset = m_bReceiveShown ? 1 : 0;
    int row = m_list->count();
    if (QListWidgetItem* at = m_list->itemAt(pos)) {
        row = m_list->row(at);
        if (pos.y() > m_list->visualItemRect(at).center().y())
            ++row;
    }
    return std::max(0, row - offset);  // nothing goes before the receive box
}

bool CBoxesBar::HandleDrag(QEvent* event) {
    // DragEnter, DragMove and Drop events all derive from QDropEvent, so this one cast serves all
    // three.
    auto* drag = static_cast<QDropEvent*>(event);
    const QMimeData* data = drag->mimeData();
    const QString name = data != nullptr && data->hasFormat(kBoxMime)
                             ? QString::fromUtf8(data->data(kBoxMime))
                             : QString();
    // Only this bar's MIME data naming a listed box is accepted. Returning true keeps the view
    // from handling the event itself.
    if (name.isEmpty() || !Names().contains(name)) {
        event->ignore();
        return true;
    }
    drag->setDropAction(Qt::MoveAction);
    drag->accept();
    // Enter and move only accept, which shows the move cursor; nothing changes until the drop.
    if (event->type() != QEvent::Drop)
        return true;
    // Dropped at the gap before index i: without the box itself, a later gap is one less.
    const int from = Names().indexOf(name);
    int to = DropIndex(drag->position().toPoint());
    // Example: names A, B, C, with A dragged below C. DropIndex gives 3, which drops to 2 because
    // A is counted out, and MoveBox yields B, C, A.
    if (to > from)
        --to;
    MoveBox(name, to);
    return true;
}

bool CBoxesBar::eventFilter(QObject* watched, QEvent* event) {
    // Only the viewport is filtered here; anything else goes to the base filter.
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            m_pressPos = mouse->position().toPoint();
            const QListWidgetItem* item = m_list->itemAt(m_pressPos);
            // A press on the receive box, on empty space or with any button other than left arms
            // no drag.
            m_pressedBox = item != nullptr && mouse->button() == Qt::LeftButton &&
                                   !item->data(kReceiveRole).toBool()
                               ? item->data(kNameRole).toString()
                               : QString();
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Dragging starts only once the left button is held and the pointer has moved the
            // platform's drag distance, measured as a Manhattan length.
            if (m_pressedBox.isEmpty() || !(mouse->buttons() & Qt::LeftButton) ||
                (mouse->position().toPoint() - m_pressPos).manhattanLength() <
                    QApplication::startDragDistance()) {
                break;
            }
            const QString name = m_pressedBox;
            // Cleared before exec, so the same press cannot start a second drag.
            m_pressedBox.clear();
            auto* data = new QMimeData;
            data->setData(kBoxMime, name.toUtf8());
            auto* drag = new QDrag(m_list);
            drag->setMimeData(data);
            if (const QListWidgetItem* item = m_list->currentItem())
                drag->setPixmap(item->icon().pixmap(16, 16));
            // exec runs its own event loop until the drop. A drop on this list goes through
            // HandleDrag and MoveBox before it returns, and true keeps the view from treating the
            // move as a selection drag.
            drag->exec(Qt::MoveAction);
            return true;
        }
        case QEvent::MouseButtonRelease:
            // A release without a drag disarms the press, so a later move without a new press
            // starts nothing.
            m_pressedBox.clear();
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return HandleDrag(event);
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace TrovGui
