// CDisplayListDialog: View > Choose Members...: which other members have a view (the display
// list). Every member the store knows (online or not) and every member of the current list
// is a row with a check mark, in the store's order; this PC is not among them (its view is
// always open). Over Wi-Fi one other member's view is shown at a time, so ticking one row
// clears the others. OK hands the ticked rows back in their order; the main window stores the
// list (kept across starts) and opens and closes the views to match.
#pragma once

#include <QDialog>

#include <vector>

#include "app/member/DisplayList.h"

class QListWidget;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class CDisplayListDialog : public QDialog {
    Q_OBJECT
public:
    CDisplayListDialog(TrovApp::CSession& session,
                       const std::vector<TrovApp::DisplayedMember>& current, bool wifi,
                       QWidget* parent = nullptr);

    // The ticked members in row order.
    std::vector<TrovApp::DisplayedMember> Chosen() const;
    QListWidget* List() const { return m_list; }

private:
    QListWidget* m_list = nullptr;
    std::vector<TrovApp::DisplayedMember> m_rows;
    bool m_bWifi = false;
};

}  // namespace TrovGui
