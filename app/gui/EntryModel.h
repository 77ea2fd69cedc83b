// CEntryModel: the entries a member view lists (a folder's, or a search's results) as a
// table model over one vector: name with its icon, size, modification time, type, and for
// search results the folder. Texts are made when a row is drawn, and a row's icon and type
// are looked up (in a cache by suffix) when it is first drawn or sorted by type. The rows of
// a listing can be made and put in order on the listing's worker (Prepare), so that the GUI
// thread only swaps them in, even for a folder of 100 000 entries; sorting orders the vector
// (folders first, names without regard to case). An edit of a name is not applied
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

    struct Kind;
    struct Row {
        TrovApp::FileListEntry entry;  // without children
        std::string path;
        QString name;
        QString key;  // the name case-folded: the name order compares these
        mutable const Kind* kind = nullptr;  // looked up on the GUI thread when first needed
    };
    // Rows made and ordered for a sort column and order, anywhere (no GUI objects in them).
    struct Prepared {
        std::vector<Row> rows;
        int sortColumn = kName;
        Qt::SortOrder order = Qt::AscendingOrder;
    };

    explicit CEntryModel(QObject* parent = nullptr);

    // Makes the rows of entries (path: each entry's wire path) in the order of column and
    // order; callable on any thread. A type order is left to SetPrepared (types come from the
    // GUI thread's cache).
    static Prepared Prepare(std::vector<TrovApp::FileListEntry> entries,
                            std::vector<std::string> paths, int column, Qt::SortOrder order);
    // Prepare for a listing as a member view shows it: hidden entries (the hidden attribute,
    // dot names) left out unless showHidden, each path the folder's wire path and the name (a search result's
    // own folder and name).
    static Prepared PrepareListing(std::vector<TrovApp::FileListEntry> entries,
                                   const std::string& folder, bool search, bool showHidden,
                                   int column, Qt::SortOrder order);
    // Shows prepared rows (sorted again only when the model's order changed meanwhile).
    void SetPrepared(Prepared prepared, bool editable);
    int SortColumn() const { return m_nSortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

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
    static void SortRows(std::vector<Row>& rows, int column, Qt::SortOrder order);
    void SortRows() { SortRows(m_rows, m_nSortColumn, m_sortOrder); }
    static const Kind& KindOfRow(const Row& r);

    std::vector<Row> m_rows;
    bool m_bEditable = false;
    int m_nSortColumn = kName;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

}  // namespace TrovGui
