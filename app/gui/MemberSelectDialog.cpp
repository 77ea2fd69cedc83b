// The member selection: the online members, read on the session's worker and shown with their
// colour and state.
#include "app/gui/MemberSelectDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include "app/gui/ColorPalette.h"
#include "app/gui/GuiText.h"
#include "app/session/Session.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"

namespace TrovGui {

namespace {
// Catalogue numbers handed to UiText. A row keeps only the number, and its text is looked up on
// the GUI thread when ShowMembers builds the row.
constexpr uint32_t kTextOnline = 10100;
constexpr uint32_t kTextOffline = 10101;
constexpr uint32_t kTextOnlineWifi = 10162;
constexpr uint32_t kTextOk = 10973;
constexpr uint32_t kTextCancel = 10974;
constexpr uint32_t kTextRefresh = 10831;
// The first read runs 10 ms after construction. The timeout handler then sets the interval to 500
// ms, which paces every later read.
constexpr int kFirstFillMs = 10;
constexpr int kRefreshMs = 500;
// Item data roles for a member's id, name and address. Chosen reads them back, and ShowMembers
// uses the id to restore the selection.
constexpr int kIdRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kIpRole = Qt::UserRole + 2;
constexpr uint32_t kSoftTypeWifi = 1;  // the member reaches the device over Wi-Fi

// A 12×12 swatch filled with the palette colour for the index, used as the row's icon.
QIcon ColourIcon(int index) {
    QPixmap pixmap(12, 12);
    pixmap.fill(CColorPalette::ColorOf(index));
    return QIcon(pixmap);
}
}  // namespace

CMemberSelectDialog::CMemberSelectDialog(TrovApp::CSession& session, const QString& title,
                                         QWidget* parent, const QStringList& excludeIds)
    : QDialog(parent), m_session(session), m_exclude(excludeIds) {
    setObjectName("memberSelectDialog");
    setWindowTitle(title);
    m_list = new QListWidget;
    m_list->setObjectName("members");
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = m_buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName("Ok");
    ok->setText(UiText(kTextOk));
    QPushButton* cancel = m_buttons->button(QDialogButtonBox::Cancel);
    cancel->setObjectName("Cancel");
    cancel->setText(UiText(kTextCancel));
    auto* refresh = new QPushButton(UiText(kTextRefresh));
    refresh->setObjectName("Refresh");
    auto* row = new QHBoxLayout;
    row->addWidget(refresh);
    row->addStretch(1);
    row->addWidget(m_buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(row);
    resize(320, 300);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { UpdateOk(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(refresh, &QPushButton::clicked, this, [this] {
        // A new discovery pass; the timer shows what it finds.
        TrovApp::CSession* s = &m_session;
        // The task captures the session pointer rather than this, so the refresh never touches the
        // dialog.
        m_session.Worker().Post("member selection: refresh", [s] { s->RefreshMembers(); });
    });
    // The list is still empty here, so OK starts disabled.
    UpdateOk();

    m_timer = new QTimer(this);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // This runs on every timeout, but only the first call changes anything: 10 ms becomes 500
        // ms.
        m_timer->setInterval(kRefreshMs);
        ReadMembers();
    });
    m_timer->start(kFirstFillMs);
}

// Goes through the items in list order and copies the three roles of each selected one. The result
// is empty when nothing is selected.
std::vector<ChosenMember> CMemberSelectDialog::Chosen() const {
    std::vector<ChosenMember> out;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem* item = m_list->item(i);
        if (!item->isSelected())
            continue;
        out.push_back(ChosenMember{item->data(kIdRole).toString(), item->data(kNameRole).toString(),
                                   item->data(kIpRole).toString()});
    }
    return out;
}

void CMemberSelectDialog::ReadMembers() {
    // At most one read is in flight at a time. A timeout that arrives while a read is queued is
    // dropped, so reads cannot pile up on a slow worker.
    if (m_bReading)
        return;  // the last read has not come back yet
    m_bReading = true;
    // The worker task fills rows, and the completion hands the same vector to ShowMembers. The
    // exclude list is copied, so the worker never reads the dialog's members.
    auto rows = std::make_shared<std::vector<Row>>();
    const QStringList exclude = m_exclude;
    // The pointer becomes null if the dialog is destroyed before the completion runs. In that case
    // the completion does nothing.
    const QPointer<CMemberSelectDialog> self(this);
    TrovApp::CSession* session = &m_session;
    const bool posted = m_session.Worker().Post(
        "member selection: members",
        [rows, exclude, session] {
            // This PC answers discovery too; it is not one of the members to choose.
            const std::string ownId = TrovCore::CUserManager::Instance().GetUser().GetID();
            const std::string ownIp = session->MemberAddress();
            std::vector<TrovCore::CMember> online;
            TrovCore::CMemberManager::Instance().GetOnlineMembers(online);
            for (const TrovCore::CMember& m : online) {
                const QString id = QString::fromStdString(m.GetID());
                // Skips excluded ids, this PC's own user id, and any member at this PC's address.
                // An empty ownIp matches no member.
                if (exclude.contains(id) || m.GetID() == ownId ||
                    (!ownIp.empty() && m.GetIP() == ownIp))
                    continue;
                Row r;
                r.member = ChosenMember{id, QString::fromStdString(m.GetName()),
                                        QString::fromStdString(m.GetIP())};
                // Status 0 gives the offline text whatever the soft type. A nonzero status with
                // soft type 1 gives the Wi-Fi text, and any other soft type gives plain online.
                const uint32_t state = m.GetOnlineStatus() == 0           ? kTextOffline
                                       : m.GetSoftType() == kSoftTypeWifi ? kTextOnlineWifi
                                                                          : kTextOnline;
                r.stateText = state;
                r.colorIndex = m.GetTabColorIndex();
                rows->push_back(std::move(r));
            }
        },
        [self, rows](bool cancelled) {
            // The completion is queued onto the application object's thread, so the dialog is
            // touched only there.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, rows, cancelled] {
                    if (!self)
                        return;
                    // The flag is cleared even when the read was cancelled, so the next timeout
                    // can read again. A cancelled read leaves the list as it was.
                    self->m_bReading = false;
                    if (!cancelled)
                        self->ShowMembers(*rows);
                },
                Qt::QueuedConnection);
        });
    // No read was queued, so the flag is cleared here. Nothing restarts the timer afterwards, so
    // polling ends for good.
    if (!posted) {
        m_bReading = false;
        m_timer->stop();  // the session has stopped: the list stays as it is
    }
}

void CMemberSelectDialog::ShowMembers(const std::vector<Row>& rows) {
    // The selection and the current item are saved by id before the clear. A member still online
    // keeps both; one that has dropped out loses them.
    QSet<QString> selected;
    for (const QListWidgetItem* item : m_list->selectedItems())
        selected.insert(item->data(kIdRole).toString());
    const QString current = m_list->currentItem() != nullptr
                                ? m_list->currentItem()->data(kIdRole).toString()
                                : QString();
    {
        // Blocks itemSelectionChanged during the rebuild, so UpdateOk runs once afterwards instead
        // of once per item.
        const QSignalBlocker block(m_list);
        m_list->clear();
        for (const Row& r : rows) {
            // A member's name is the peer's text: shown as plain text by the list.
            auto* item = new QListWidgetItem(r.member.name + "  (" + UiText(r.stateText) + ")");
            item->setIcon(ColourIcon(r.colorIndex));
            // The text uses the swatch colour with its value divided by 1.5; for example, a value
            // of 240 becomes 160.
            item->setForeground(CColorPalette::ColorOf(r.colorIndex).darker(150));
            item->setData(kIdRole, r.member.id);
            item->setData(kNameRole, r.member.name);
            item->setData(kIpRole, r.member.ip);
            m_list->addItem(item);
            if (r.member.id == current)
                m_list->setCurrentItem(item, QItemSelectionModel::NoUpdate);
            item->setSelected(selected.contains(r.member.id));
        }
    }
    // This is set even when rows is empty, so Loaded reports a finished read, not a non-empty
    // list.
    m_bLoaded = true;
    UpdateOk();
    emit listRefreshed();
}

void CMemberSelectDialog::UpdateOk() {
    // Called on selection changes and after each refill, because the signal is blocked while the
    // list is rebuilt.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_list->selectedItems().isEmpty());
}

}  // namespace TrovGui
