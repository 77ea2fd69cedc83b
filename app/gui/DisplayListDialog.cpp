// The member selection of the display list.
#include "app/gui/DisplayListDialog.h"

#include <QLabel>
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
    if (wifi) {
        auto* note = new QLabel(UiText(kTextOneView));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    layout->addWidget(OkCancelButtons(this));

    std::vector<TrovCore::CMember> members;
    session.Run([&] { return TrovCore::CMemberManager::Instance().GetAllMembers(members); });
    const std::string self = session.MemberAddress(), loopback = session.LoopbackAddress();
    std::vector<std::pair<TrovApp::DisplayedMember, bool>> rows;  // member, online
    for (const TrovCore::CMember& m : members) {
        if (m.GetIP() == self || m.GetIP() == loopback || m.GetID().empty())
            continue;
        if (std::any_of(rows.begin(), rows.end(),
                        [&](const auto& r) { return r.first.id == m.GetID(); }))
            continue;
        rows.push_back({{m.GetID(), m.GetIP(), m.GetName()}, m.GetOnlineStatus() != 0});
    }
    for (const TrovApp::DisplayedMember& d : current) {
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const auto& r) { return r.first.id == d.id; }))
            rows.push_back({d, false});
    }
    for (const auto& [member, online] : rows) {
        QString text = QString::fromStdString(member.name) + "  (" +
                       QString::fromStdString(member.ip) + ")";
        if (!online)
            text += UiText(kTextOffline);
        auto* item = new QListWidgetItem(text, m_list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        const bool shown = std::any_of(current.begin(), current.end(),
                                       [&](const auto& d) { return d.id == member.id; });
        item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, QString::fromStdString(member.id));
        m_rows.push_back(member);
    }
    // Over Wi-Fi a tick clears the others: one view of another member at a time.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* changed) {
        if (!m_bWifi || changed->checkState() != Qt::Checked)
            return;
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
    for (int i = 0; i < m_list->count() && i < static_cast<int>(m_rows.size()); ++i) {
        if (m_list->item(i)->checkState() == Qt::Checked)
            out.push_back(m_rows[static_cast<size_t>(i)]);
    }
    return TrovApp::DisplayListForMode(std::move(out), m_bWifi);
}

}  // namespace TrovGui
