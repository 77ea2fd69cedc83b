// The member selection of the display list.
#include "app/gui/DisplayListDialog.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "app/gui/ColorPalette.h"
#include "app/gui/DialogButtons.h"
#include "app/gui/GuiText.h"
#include "app/session/Session.h"
#include "core/store/MemberManager.h"

namespace TrovGui {

namespace {
constexpr uint32_t kTextCaption = 11040, kTextIntro = 11041, kTextOneView = 11042;
constexpr uint32_t kTextOffline = 11043;
}  // namespace

CDisplayListDialog::CDisplayListDialog(TrovApp::CSession& session,
                                       const std::vector<TrovApp::DisplayedMember>& current,
                                       bool wifi, QWidget* parent)
    : QDialog(parent), m_bWifi(wifi) {
    setObjectName("displayList");
    setWindowTitle(UiText(kTextCaption));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(UiText(kTextIntro)));
    m_list = new QListWidget;
    m_list->setObjectName("members");
    layout->addWidget(m_list);
    // The note about one view at a time is shown only over Wi-Fi.
    if (wifi) {
        auto* note = new QLabel(UiText(kTextOneView));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    layout->addWidget(OkCancelButtons(this));

    std::vector<TrovCore::CMember> members;
    // The store is read inside the session's Run; members is used right after it returns.
    session.Run([&] { return TrovCore::CMemberManager::Instance().GetAllMembers(members); });
    const std::string self = session.MemberAddress(), loopback = session.LoopbackAddress();
    struct Row {
        TrovApp::DisplayedMember member;
        bool online = false;
        int color = -1;  // -1: not known (a listed member the store does not have)
    };
    std::vector<Row> rows;
    for (const TrovCore::CMember& m : members) {
        // This PC is left out whether the store lists it by its member address or by the loopback
        // address, and so is any member without an id.
        if (m.GetIP() == self || m.GetIP() == loopback || m.GetID().empty())
            continue;
        // Rows are keyed by id: a second store member with the same id is skipped and the first
        // one is kept.
        if (std::any_of(rows.begin(), rows.end(),
                        [&](const Row& r) { return r.member.id == m.GetID(); }))
            continue;
        rows.push_back(Row{{m.GetID(), m.GetIP(), m.GetName()}, m.GetOnlineStatus() != 0,
                           m.GetTabColorIndex()});
    }
    // Members of the current list that the store lacks are still offered, at the end, as offline
    // and without a colour swatch, so they can stay ticked.
    for (const TrovApp::DisplayedMember& d : current) {
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const Row& r) { return r.member.id == d.id; }))
            rows.push_back(Row{d, false, -1});
    }
    for (const Row& row : rows) {
        const TrovApp::DisplayedMember& member = row.member;
        QString text = QString::fromStdString(member.name) + "  (" +
                       QString::fromStdString(member.ip) + ")";
        if (!row.online)
            text += UiText(kTextOffline);
        auto* item = new QListWidgetItem(text, m_list);
        if (row.color >= 0) {
            QPixmap swatch(12, 12);
            swatch.fill(CColorPalette::ColorOf(row.color));
            item->setIcon(QIcon(swatch));
        }
        // Each row is checkable; its tick starts set when its id is in the current list.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        const bool shown = std::any_of(current.begin(), current.end(),
                                       [&](const auto& d) { return d.id == member.id; });
        item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
        // m_rows is filled in item order, so item i and m_rows[i] are the same member; Chosen
        // relies on this.
        item->setData(Qt::UserRole, QString::fromStdString(member.id));
        m_rows.push_back(member);
    }
    // Over Wi-Fi a tick clears the others: one view of another member at a time.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* changed) {
        // Only a new tick in Wi-Fi mode clears the others; removing a tick changes nothing else.
        if (!m_bWifi || changed->checkState() != Qt::Checked)
            return;
        // Blocks itemChanged while the other rows are unticked, so this handler is not re-entered
        // for each of them.
        QSignalBlocker block(m_list);
        for (int i = 0; i < m_list->count(); ++i) {
            if (m_list->item(i) != changed)
                m_list->item(i)->setCheckState(Qt::Unchecked);
        }
    });
    resize(420, 360);
}

std::vector<TrovApp::DisplayedMember> CDisplayListDialog::Chosen() const {
    std::vector<TrovApp::DisplayedMember> out;
    // Bounded by both counts, so a list and a row vector of different lengths never index past
    // either one.
    for (int i = 0; i < m_list->count() && i < static_cast<int>(m_rows.size()); ++i) {
        if (m_list->item(i)->checkState() == Qt::Checked)
            out.push_back(m_rows[static_cast<size_t>(i)]);
    }
    // The ticked members, in row order, go through DisplayListForMode with the Wi-Fi flag before
    // being returned.
    return TrovApp::DisplayListForMode(std::move(out), m_bWifi);
}

}  // namespace TrovGui
