// CBoxesBar: the boxes of this PC beside its view. The receive box comes first (when this PC
// has a receive folder), then every box in the display order, each with an icon for whether
// other members may reach it (open) or not (closed). The user drags a box to a new place,
// makes a new box, renames, opens or closes, deletes one (after confirming), and opens or
// closes several in one list; a double-click or Enter opens a box in the view. Every change
// runs on the session's worker; its result comes back queued and a failure is told in a
// message box. The bar lists the boxes again whenever the session reports a change.
//
// The bar must not outlive the session it shows.
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/boxes/BoxOperations.h"

class QAction;
class QListWidget;
class QListWidgetItem;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class CSessionBridge;

class CBoxesBar : public QWidget {
    Q_OBJECT
public:
    // bridge: where the session's box reports arrive (null: the bar lists again only after
    // its own changes).
    CBoxesBar(TrovApp::CSession& session, CSessionBridge* bridge, QWidget* parent = nullptr);

    // Lists the boxes again (on the worker); boxesRefreshed follows.
    void Refresh();
    // The boxes' names in display order as last listed (the receive box, which is no box, is
    // not among them).
    QStringList Names() const;
    // The open state of a listed box (false for a name that is not listed).
    bool IsOpen(const QString& name) const;
    // True when the receive box heads the list.
    bool ReceiveBoxShown() const { return m_bReceiveShown; }
    // The names no box may have, as last listed.
    const QStringList& ReservedNames() const { return m_reserved; }
    QListWidget* List() const { return m_list; }
    // Marks (in bold) the box the view is in (receive: the receive box; neither: none).
    void MarkPlace(const QString& box, bool receive);
    // The name of the marked entry ("" when none is).
    QString MarkedName() const;

    // What a dragged box carries: its name in UTF-8.
    static constexpr const char* kBoxMime = "application/x-quillora-box";

public slots:
    // The operations; each ends with operationEnded once the bar shows the result.
    void CreateBox(const QString& name, bool open);
    void RenameBox(const QString& oldName, const QString& newName);
    void SetBoxOpen(const QString& name, bool open);
    // Moves the box to newIndex of Names() (clamped); the new order is stored.
    void MoveBox(const QString& name, int newIndex);
    // confirm: ask the user first (a "No" ends nothing and changes nothing).
    void DeleteBox(const QString& name, bool confirm);

    // The dialogs behind the bar's commands.
    void ShowNewBoxDialog();
    void ShowRenameDialog(const QString& name);
    void ShowSelectDialog();

signals:
    // The user opened a box (double-click or Enter): the view shows its folder.
    void boxActivated(const QString& name);
    // The user opened the receive box: the view shows the receive folder.
    void receiveBoxActivated();
    void boxesRefreshed();
    // ok, or the text the user was shown.
    void operationEnded(bool ok, const QString& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Listing {
        std::vector<TrovApp::BoxEntry> boxes;
        std::vector<std::string> reserved;
        bool receive = false;
    };

    void Refresh(std::function<void()> then);
    void Show(const Listing& listing);
    void BuildActions();
    void UpdateActions();
    // The box of the current row ("" for none or the receive box).
    QString CurrentBox() const;
    void Activate(QListWidgetItem* item);
    // Runs a box operation on the worker; a failure is shown under caption.
    void RunOperation(const std::string& what, uint32_t captionId,
                      std::function<TrovApp::BoxResult()> work);
    void OperationDone(uint32_t captionId, const TrovApp::BoxResult& result);
    // The operationEnded report, once the list shows the outcome.
    void EndAfterRefresh(bool ok, const QString& error);
    // Where a drop at pos (the list's viewport) puts a box: an index of Names().
    int DropIndex(const QPoint& pos) const;
    bool HandleDrag(QEvent* event);

    TrovApp::CSession& m_session;
    QListWidget* m_list = nullptr;
    QAction* m_newAction = nullptr;
    QAction* m_renameAction = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_selectAction = nullptr;
    QAction* m_deleteAction = nullptr;

    std::vector<TrovApp::BoxEntry> m_boxes;
    QStringList m_reserved;
    bool m_bReceiveShown = false;
    uint64_t m_nRequest = 0;  // the latest listing; older results are dropped
    std::vector<std::function<void()>> m_afterRefresh;
    QString m_selectAfterRefresh;  // a new or renamed box: selected and scrolled to
    QString m_markedBox;           // the box the view is in
    bool m_bMarkReceive = false;   // ... or the receive box
    void ApplyMark();
    QPoint m_pressPos;
    QString m_pressedBox;
};

}  // namespace TrovGui
