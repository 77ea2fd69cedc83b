// The member view's small pieces.
#include "app/gui/MemberViewParts.h"

#include <QDateTime>
#include <QLocale>
#include <QMessageBox>

#include <algorithm>

#include "app/gui/EntryModel.h"
#include "app/gui/GuiText.h"
#include "app/gui/OpenWithDialog.h"
#include "util/fs/FileTimes.h"
#include "util/misc/Misc.h"

namespace TrovGui::ViewParts {

// An empty folder is the drive itself, so the name stands alone: "" and "a.txt" give "a.txt",
// while "docs" and "a.txt" give "docs\a.txt".
std::string JoinWire(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "\\" + name;
}

// Cuts at the last backslash: "docs\sub" gives "docs", and a folder without one, such as "docs",
// gives "", the drive.
std::string ParentWire(const std::string& folder) {
    const size_t cut = folder.find_last_of('\\');
    return cut == std::string::npos ? std::string() : folder.substr(0, cut);
}

// "docs\sub" shows as "/docs/sub", and the drive "" shows as "/".
QString ShownPath(const std::string& wirePath) {
    return "/" + QString::fromStdString(wirePath).replace('\\', '/');
}

std::string SearchResultPath(const TrovApp::FileListEntry& e) {
    std::string dir = e.dir;
    // Trailing separators of either kind are dropped so that JoinWire adds exactly one: "docs\"
    // and "a" give "docs\a".
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    return JoinWire(dir, e.name);
}

QString ShownTime(uint64_t fileTime) {
    // Zero stands for no time, so the column stays empty.
    if (fileTime == 0)
        return QString();
    int64_t seconds = 0;
    uint32_t ns = 0;
    TrovUtil::Fs::FileTimeToTimespec(TrovUtil::CMisc::UINT64ToFileTime(fileTime), seconds, ns);
    // The member's wall-clock time: shown as it is, without converting zones.
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC),
                              QLocale::ShortFormat);
}

QString SummaryText(const CEntryModel& model, const QModelIndexList& rows) {
    if (rows.isEmpty())
        return UiText(kTextItems).replace("%u", QString::number(model.rowCount()));
    if (rows.size() == 1) {
        const QModelIndex i = rows[0];
        QStringList parts{model.data(i).toString(),
                          model.data(i.sibling(i.row(), CEntryModel::kType)).toString(),
                          model.data(i.sibling(i.row(), CEntryModel::kModified)).toString()};
        if (!model.data(i, CEntryModel::kFolderRole).toBool())
            parts << model.data(i.sibling(i.row(), CEntryModel::kSize)).toString();
        // Empty parts, such as a missing time, are dropped so that no separator stands alone.
        parts.removeAll(QString());
        return parts.join(QStringLiteral("  \u00b7  "));
    }
    // first starts at the largest value so the first nonzero time sets it. Rows without a time are
    // skipped, so last stays 0 and no range is shown when no row has one.
    uint64_t first = UINT64_MAX, last = 0, bytes = 0;
    bool folder = false;
    for (const QModelIndex& i : rows) {
        const uint64_t t = model.data(i, CEntryModel::kTimeRole).toULongLong();
        if (t != 0) {
            first = std::min(first, t);
            last = std::max(last, t);
        }
        folder = folder || model.data(i, CEntryModel::kFolderRole).toBool();
        bytes += model.data(i, CEntryModel::kBytesRole).toULongLong();
    }
    QString text = UiText(kTextSelected);
    // The text holds two "%u". The first takes the selected count and the next the total, so 3 of
    // 12 rows fill in 3, then 12.
    text.replace(text.indexOf("%u"), 2, QString::number(rows.size()));
    text.replace(text.indexOf("%u"), 2, QString::number(model.rowCount()));
    QStringList parts{text};
    if (last != 0)
        parts << ShownTime(first) + " \u2013 " + ShownTime(last);
    if (!folder)  // a folder's size is not known from the list
        parts << QLocale().formattedDataSize(static_cast<qint64>(bytes));
    return parts.join(QStringLiteral("  \u00b7  "));
}

void OpenWithDesktop(QWidget* parent, const QString& localPath, bool openWith) {
    // The open-with dialog is not modal and deletes itself when closed. The default handler's
    // failure is shown with its error text.
    if (openWith) {
        auto* dialog = new COpenWithDialog(localPath, parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return;
    }
    QString error;
    if (!COpenWithDialog::OpenWithDefault(localPath, &error))
        QMessageBox::warning(parent, UiText(kTextCaptionOpen), error);
}

}  // namespace TrovGui::ViewParts
