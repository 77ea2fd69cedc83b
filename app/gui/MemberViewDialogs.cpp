// The member view's commands that open a dialog: properties, copy or move to a folder, and
// this PC's disk information.
#include <QItemSelectionModel>

#include "app/fileops/FileOpeMgr.h"
#include "app/gui/CopyToFolderDialog.h"
#include "app/gui/DiskInfoDialog.h"
#include "app/gui/EntryModel.h"
#include "app/gui/MemberView.h"
#include "app/gui/PropertiesDialog.h"
#include "app/gui/ViewList.h"
#include "app/session/Session.h"

namespace TrovGui {

void CMemberView::ShowProperties() {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows(CEntryModel::kName);
    if (rows.isEmpty())
        return;
    // Not modal: a folder's figures keep counting while the user works on.
    auto* dialog =
        new CPropertiesDialog(m_session, m_strIp, m_memberName, PathOfRow(rows.last().row()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void CMemberView::CopyToFolder(bool move) {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows(CEntryModel::kName);
    TrovApp::CFileOpeMgr* jobs = m_session.FileOperations();
    if (rows.isEmpty() || m_place.folder.empty() || jobs == nullptr)
        return;
    CCopyToFolderDialog dialog(m_session, move, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    TrovApp::CopyRequest request;
    request.sourceIp = m_strIp;
    for (const QModelIndex& i : rows)
        request.sources.push_back(PathOfRow(i.row()));
    request.destIp = dialog.TargetIp();
    request.destination = dialog.TargetFolder();
    request.move = move;
    request.displayName = dialog.TargetName().toStdString();
    jobs->CopyItems(std::move(request));
}

void CMemberView::ShowDiskInformation() {
    CDiskInfoDialog dialog(m_session, this);
    dialog.exec();
}

}  // namespace TrovGui
