// CEntryModel: the entries a member view lists (a folder's, or a search's results) as a
// table model over one vector: name with its icon, size, modification time, type, and for
// search results the folder. Texts are made when a row is drawn and icons come from a cache
// by suffix, so a folder of tens of thousands of entries fills at once; sorting orders the
// vector (folders first, names without regard to case). An edit of a name is not applied
// here: it is handed on as a rename request, and the listing after the rename shows it.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>

#include <string>
#include <vector>

#include "app/commands/FileListText.h"

namespace TrovGui {

class CEntryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kSize, kModified, kType, kLocation, kColumns };
    enum Role {
        kFolderRole = Qt::UserRole + 1,
        kPathRole,   // the entry's wire path on the member (QString)
        kTimeRole,   // modification FILETIME (qulonglong)
        kBytesRole,  // size of a file, 0 for a folder (qulonglong)
    };

    struct Row {
        TrovApp::FileListEntry entry;  // without children
        std::string path;
        QString name;
        QString type;
        QIcon icon;
    };

    explicit CEntryModel(QObject* parent = nullptr);

    // Replaces the rows with entries (path: each entry's wire path); names editable or not.
    void SetEntries(std::vector<TrovApp::FileListEntry> entries, std::vector<std::string> paths,
                    bool editable);
    const Row& RowAt(int row) const { return m_rows[static_cast<size_t>(row)]; }
    // The row of the entry named name, or -1.
    int Find(const QString& name) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    void renameRequested(const QString& oldName, const QString& newName);

private:
    void SortRows();

    std::vector<Row> m_rows;
    bool m_bEditable = false;
    int m_nSortColumn = kName;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

}  // namespace TrovGui
